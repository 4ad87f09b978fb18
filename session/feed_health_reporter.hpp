#pragma once
// The feed session's health reporter: samples the session's health counters
// five times a second, to see when messages last arrived, and emits one
// "feed-health" event a second, plus a final one when the session stops.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "async/stop_signal.hpp"
#include "contract/app_context.hpp"
#include "contract/feed_health.hpp"
#include "contract/ui_records.hpp"

namespace ladderscope {

// Both divide into whole depth ticks (see clock_grid.hpp).
inline constexpr std::chrono::milliseconds kHealthSample{200};
inline constexpr std::chrono::milliseconds kHealthReport{1000};

// Turns the counters into payloads. Time is given, never taken, so that the
// figures can be checked against a made-up clock.
class FeedHealthMonitor {
public:
    using Clock = std::chrono::steady_clock;

    FeedHealthMonitor(std::shared_ptr<const FeedHealth> health, std::string protocol, Clock::time_point start);

    // Notes whether any message arrived since the previous sample.
    void sample(Clock::time_point now);
    // The figures now (after a sample); rates cover the time since the
    // previous report, which this one becomes.
    FeedHealthPayload report(Clock::time_point now, bool final);
    // Since a message last arrived (as of the last sample).
    Clock::duration idle(Clock::time_point now) const noexcept { return now - last_activity_at_; }

private:
    struct Totals {
        std::uint64_t messages = 0;
        std::uint64_t depth_messages = 0;
        std::uint64_t applied = 0;
        std::uint64_t depth_applied = 0;
    };
    Totals totals() const;

    std::shared_ptr<const FeedHealth> health_;
    std::string protocol_;
    bool forwarders_count_;  // the transport counts nothing (the gateway): report what the forwarders saw
    std::uint64_t last_activity_ = 0;
    Clock::time_point last_activity_at_;
    Totals reported_;
    Clock::time_point reported_at_;
};

// Runs until the stop signal turns true, then emits the final report and
// ends. It waits for nothing but its timer and the stop signal, so the
// session's stop can wait for it without cancelling it.
boost::asio::awaitable<void> run_feed_health_reporter(AppContext& app, StopWatcher stop,
                                                      std::shared_ptr<FeedHealth> health, std::string protocol);

}  // namespace ladderscope
