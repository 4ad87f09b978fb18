#pragma once
// A fixed wait that a change of the stop signal cuts short: the reconnect
// wait of the relay clients.
#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/stop_signal.hpp"

namespace ladderscope {

// True when the stop signal changed (whatever to) before `delay` passed.
inline boost::asio::awaitable<bool> wait_or_stop(std::chrono::steady_clock::duration delay, StopWatcher& stop) {
    namespace asio = boost::asio;
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    auto r = co_await (timer.async_wait(asio::as_tuple(asio::use_awaitable)) || stop.wait_changed());
    co_return r.index() == 1;
}

}  // namespace ladderscope
