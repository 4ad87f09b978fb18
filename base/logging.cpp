/*
 * Hands out named spdlog loggers that all write into one shared distributing sink, which passes
 * each record on to whatever sinks are attached. Installing adds standard output to that sink
 * once, so loggers fetched earlier start printing too, without being rebuilt. The registry's mutex
 * covers the logger map and the installed flag; the distributing sink does its own locking.
 */
#include "base/logging.hpp"

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace ladderscope::log {
namespace {

constexpr const char* kPattern = "%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %n: %v";

struct Registry {
    std::mutex mutex;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> fanout = std::make_shared<spdlog::sinks::dist_sink_mt>();
    // Entries are never erased, so the references target() returns stay valid while the registry
    // lives; std::less<> lets a string_view be looked up without building a string.
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
    bool installed = false;
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

bool install(Colour colour) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.installed) return false;
    const char* no_colour = std::getenv("NO_COLOR");
    // With NO_COLOR unset or empty, Colour::automatic forces colour codes even into a pipe or
    // file.
    const bool plain = colour == Colour::never || (no_colour && *no_colour);
    std::shared_ptr<spdlog::sinks::sink> out;
    if (plain) {
        out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    } else {
        auto coloured = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::always);
        out = coloured;
    }
    out->set_formatter(std::make_unique<spdlog::pattern_formatter>(kPattern, spdlog::pattern_time_type::utc));
    r.fanout->add_sink(out);
    r.installed = true;
    return true;
}

spdlog::logger& target(std::string_view name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.loggers.find(name);
    if (it == r.loggers.end()) {
        auto logger = std::make_shared<spdlog::logger>(std::string(name), r.fanout);
        logger->set_level(spdlog::level::info);
        logger->flush_on(spdlog::level::trace);  // a killed viewer loses no line
        it = r.loggers.emplace(std::string(name), std::move(logger)).first;
    }
    return *it->second;
}

void add_sink(std::shared_ptr<spdlog::sinks::sink> sink) { registry().fanout->add_sink(std::move(sink)); }

void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) { registry().fanout->remove_sink(sink); }

}  // namespace ladderscope::log
