#pragma once
// Waiting for the first of several wake-ups. Each operand only waits (it
// consumes nothing), so the caller re-checks its sources in its own priority
// order after every wake-up and a losing operand never loses a value.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

namespace ladderscope {

template <class A, class B>
boost::asio::awaitable<void> wait_any(boost::asio::awaitable<A> a, boost::asio::awaitable<B> b) {
    using namespace boost::asio::experimental::awaitable_operators;
    co_await (std::move(a) || std::move(b));
}

template <class A, class B, class C>
boost::asio::awaitable<void> wait_any(boost::asio::awaitable<A> a, boost::asio::awaitable<B> b,
                                      boost::asio::awaitable<C> c) {
    using namespace boost::asio::experimental::awaitable_operators;
    co_await (std::move(a) || std::move(b) || std::move(c));
}

}  // namespace ladderscope
