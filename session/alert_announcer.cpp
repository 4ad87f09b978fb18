#include "session/alert_announcer.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "base/logging.hpp"

namespace ladderscope {
namespace {

std::string utc_text(std::chrono::system_clock::time_point at) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &secs);
#else
    gmtime_r(&secs, &tm);
#endif
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return buf;
}

}  // namespace

void announce_alert(AppContext& app, AlertFiring firing) {
    const auto now = std::chrono::system_clock::now();
    AlertPayload p;
    p.rule_id = std::move(firing.rule_id);
    p.symbol = app.state.symbol.value_or(std::string());
    p.text = std::move(firing.text);
    p.time = utc_text(now);
    p.time_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    p.replay = app.state.replay != nullptr;
    p.values = std::move(firing.values);
    log::target(log::gui).info("Alert {}{} for {}: {}", p.rule_id, p.replay ? " (replay)" : "", p.symbol, p.text);
    if (app.on_alert) app.on_alert(p);
    app.emit(event::alert, to_json(p));
}

}  // namespace ladderscope
