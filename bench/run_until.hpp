#pragma once
// Drives an io_context on the calling thread until a condition holds: the
// loopback benchmarks' way of waiting for their roads.
#include <chrono>
#include <functional>

#include <boost/asio/io_context.hpp>

namespace ladderscope::bench {

// Runs `io` until `done` holds; false when `timeout` passes first.
inline bool run_until(boost::asio::io_context& io, const std::function<bool()>& done,
                      std::chrono::steady_clock::duration timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        io.restart();  // a context that ran out of work has stopped
        io.run_one_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace ladderscope::bench
