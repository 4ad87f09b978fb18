#pragma once
// A warning that a peer can make repeat thousands of times a second (one per
// bad message, say): at most a few lines a second reach the log, and the
// ones held back are counted and reported in one line when the next second
// begins (or at flush()), so the log says how bad it was without flooding.
//
//   RateLimitedWarning undecodable(log::target(log::ibkr_client), "Skipping undecodable IBKR message");
//   undecodable.warn(error_text);  // "Skipping undecodable IBKR message: <error_text>"
//   ...
//   undecodable.flush();           // "Skipping undecodable IBKR message: 29995 more not logged over 1.0 s"
//
// Time is given or read from the steady clock; one owner, no locking.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace spdlog {
class logger;
}

namespace ladderscope {

class RateLimitedWarning {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr unsigned kDefaultPerSecond = 5;

    RateLimitedWarning(spdlog::logger& log, std::string what, unsigned per_second = kDefaultPerSecond);
    RateLimitedWarning(const RateLimitedWarning&) = delete;
    RateLimitedWarning& operator=(const RateLimitedWarning&) = delete;
    // Reports what is still held back.
    ~RateLimitedWarning();

    // Logs "<what>: <detail>" unless this second's lines are used up, in
    // which case it is only counted.
    void warn(std::string_view detail, Clock::time_point now = Clock::now());
    // Logs the count of the lines held back since the last report, if any,
    // and the time from the first of them to the last.
    void flush();

    std::uint64_t held_back() const noexcept { return held_back_; }

private:
    spdlog::logger& log_;
    std::string what_;
    unsigned per_second_;
    bool started_ = false;
    Clock::time_point window_start_{};
    unsigned logged_in_window_ = 0;
    std::uint64_t held_back_ = 0;  // since the last report
    Clock::time_point held_since_{};
    Clock::time_point last_held_{};
};

}  // namespace ladderscope
