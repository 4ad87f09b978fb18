#pragma once
// A wake-up point for coroutines on one executor: waiters suspend in wait()
// until notify_all(). Built on a timer that never expires, so a wait is
// cancellable like any Asio operation (and can be raced with ||).
#include <cstddef>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace ladderscope {

class AsyncEvent {
public:
    explicit AsyncEvent(const boost::asio::any_io_executor& executor)
        : timer_(executor, boost::asio::steady_timer::time_point::max()) {}

    // Suspends until the next notify_all(). Throws operation_aborted when the
    // waiting coroutine itself is cancelled.
    boost::asio::awaitable<void> wait() {
        const bool woken = co_await wait_quiet();
        if (!woken) throw boost::system::system_error(boost::asio::error::operation_aborted);
    }

    // Like wait(), but a cancelled wait returns false instead of throwing.
    // Meant for the operands of a race, one of which is cancelled on every
    // round: unwinding an exception each time costs more than the wait.
    // (Keep the result in a named local before testing it; g++ 12 mishandles
    // `if (!co_await ...)` inside a loop.)
    boost::asio::awaitable<bool> wait_quiet() {
        namespace asio = boost::asio;
        // The expiry is never touched again: setting it would cancel the
        // other waiters too.
        ++waiting_;
        co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
        --waiting_;
        auto state = co_await asio::this_coro::cancellation_state;
        co_return state.cancelled() == asio::cancellation_type::none;
    }

    // Wakes every current waiter; costs nothing when nobody waits.
    void notify_all() {
        if (waiting_ > 0) timer_.cancel();
    }

private:
    boost::asio::steady_timer timer_;
    std::size_t waiting_ = 0;
};

}  // namespace ladderscope
