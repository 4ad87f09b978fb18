#pragma once
// The main-thread loop of a test peer that soak runs drive by signals:
//   SIGUSR1  the market pauses (the peer stays connected and says nothing)
//   SIGUSR2  the market goes on (flooding again if the opening flood is not over)
//   SIGINT, SIGTERM  the loop ends
// With a flood time, the market floods for that long after the start, then
// streams at the peer's rate. Once a second the peer writes out its counts
// (`on_second`); the last write, after the peer stops, is the caller's.
#include <csignal>
#include <functional>
#include <string_view>

namespace ladderscope::tools {

enum class MarketPace { streaming, flooding, paused };

struct MarketControl {
    std::function<void(MarketPace)> set_pace;
    std::function<void()> on_second;
    std::function<void(std::string_view)> note;  // one line for the peer's log
};

// Blocks the loop's signals in the calling thread. Call it before any other
// thread starts, so that every thread inherits the mask and the signals
// reach the loop.
sigset_t block_market_signals();

// Runs until SIGINT or SIGTERM; returns the signal that ended it.
int run_market_control(const sigset_t& signals, double flood_seconds, const MarketControl& control);

}  // namespace ladderscope::tools
