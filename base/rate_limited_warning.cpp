#include "base/rate_limited_warning.hpp"

#include <spdlog/logger.h>

namespace ladderscope {

namespace {
constexpr std::chrono::seconds kWindow{1};
}  // namespace

RateLimitedWarning::RateLimitedWarning(spdlog::logger& log, std::string what, unsigned per_second)
    : log_(log), what_(std::move(what)), per_second_(per_second == 0 ? 1 : per_second) {}

RateLimitedWarning::~RateLimitedWarning() {
    try {
        flush();
    } catch (...) {
        // A log line that cannot be written is not worth a crash at teardown.
    }
}

void RateLimitedWarning::warn(std::string_view detail, Clock::time_point now) {
    if (!started_ || now - window_start_ >= kWindow) {
        flush();
        started_ = true;
        window_start_ = now;
        logged_in_window_ = 0;
    }
    if (logged_in_window_ < per_second_) {
        ++logged_in_window_;
        log_.warn("{}: {}", what_, detail);
        return;
    }
    if (held_back_++ == 0) held_since_ = now;
    last_held_ = now;
}

void RateLimitedWarning::flush() {
    if (held_back_ == 0) return;
    const auto span = std::chrono::duration<double>(last_held_ - held_since_).count();
    log_.warn("{}: {} more not logged over {:.1f} s", what_, held_back_, span);
    held_back_ = 0;
}

}  // namespace ladderscope
