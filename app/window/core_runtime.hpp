#pragma once
// The core's runtime: one io_context on one background thread. Every core
// object (AppState, the commands, the feed session's tasks) lives on it, so
// the window's thread only ever posts work here and never touches core state.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace ladderscope::window {

class CoreRuntime {
public:
    // Starts the thread; it runs until stop(). An exception escaping a
    // handler is logged and the loop goes on.
    CoreRuntime();
    ~CoreRuntime();

    CoreRuntime(const CoreRuntime&) = delete;
    CoreRuntime& operator=(const CoreRuntime&) = delete;

    boost::asio::io_context::executor_type executor() noexcept { return io_.get_executor(); }

    // Asks the loop to end after the handler it is running, and waits up to
    // `limit` for the thread to end. True when it has ended (and is joined);
    // false when a handler is still busy (the thread then keeps running).
    bool stop(std::chrono::milliseconds limit);

private:
    void run() noexcept;

    boost::asio::io_context io_{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::mutex mutex_;
    std::condition_variable ended_cv_;
    bool ended_ = false;
    std::thread thread_;
};

}  // namespace ladderscope::window
