#pragma once
// Deadlines on one grid of the steady clock, and the wait for one. The
// periodic tasks of a session take their deadlines from it, so that where one
// period divides another their timers fall due at the same instants and one
// wake-up of the core's thread serves them all, instead of one wake-up each.
#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ladderscope {

// The first multiple of `period` (counted from the clock's epoch) after
// `now`: grid points already past are skipped, never bunched.
template <class TimePoint, class Rep, class Ratio>
TimePoint next_on_grid(TimePoint now, std::chrono::duration<Rep, Ratio> period) {
    const auto since_epoch = now.time_since_epoch();
    return TimePoint((since_epoch / period + 1) * period);
}

// Waits on `timer` until `when`; a cancelled wait just ends early.
inline boost::asio::awaitable<void> wait_until(boost::asio::steady_timer& timer,
                                               boost::asio::steady_timer::time_point when) {
    timer.expires_at(when);
    co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

}  // namespace ladderscope
