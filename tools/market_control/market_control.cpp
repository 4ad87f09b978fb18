/*
 * Drives a market's pace from one thread that waits for signals. block_market_signals blocks the
 * four signals, so they stay pending instead of taking their default action, and
 * run_market_control collects them with sigtimedwait, whose timeout is also the tick for
 * on_second. The flood and the pause are tracked separately, so a resume can return to whichever
 * pace is then due.
 */
#include "tools/market_control/market_control.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>

namespace ladderscope::tools {

sigset_t block_market_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    sigaddset(&signals, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

int run_market_control(const sigset_t& signals, double flood_seconds, const MarketControl& control) {
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    const auto flood_until =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(flood_seconds));
    bool flooding = flood_seconds > 0.0;
    bool paused = false;
    if (flooding) control.set_pace(MarketPace::flooding);
    for (;;) {
        control.on_second();
        auto wait = milliseconds(1000);
        if (flooding) {
            const auto left = std::chrono::duration_cast<milliseconds>(flood_until - Clock::now());
            // Wakes at the flood's end if that comes sooner: 300 ms left means a 300 ms wait, and
            // a deadline already past means none.
            wait = std::clamp(left, milliseconds(0), wait);
        }
        const timespec limit{static_cast<time_t>(wait.count() / 1000), static_cast<long>(wait.count() % 1000) * 1000000L};
        const int received = sigtimedwait(&signals, nullptr, &limit);
        // Checked before the signal is handled, so a SIGUSR2 taken after the deadline resumes at
        // streaming. A paused market stays paused here.
        if (flooding && Clock::now() >= flood_until) {
            flooding = false;
            if (!paused) control.set_pace(MarketPace::streaming);
            control.note("the opening flood is over");
        }
        if (received < 0) continue;  // the time is up (or EINTR)
        if (received == SIGUSR1 || received == SIGUSR2) {
            paused = received == SIGUSR1;
            control.set_pace(paused ? MarketPace::paused : flooding ? MarketPace::flooding : MarketPace::streaming);
            control.note(paused ? "signal: market paused" : "signal: market resumed");
            continue;
        }
        control.note("signal " + std::to_string(received) + ": stopping");
        return received;
    }
}

}  // namespace ladderscope::tools
