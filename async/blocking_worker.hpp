#pragma once
// One thread for work that may block (file writes with fsync, credential-store
// calls over D-Bus), so that the core's own thread keeps serving the feed and
// the page meanwhile. Jobs run one at a time in the order they were given.
#include <exception>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace ladderscope {

class BlockingWorker {
public:
    BlockingWorker() : pool_(1) {}
    // Waits for the job in progress and any queued ones.
    ~BlockingWorker() { pool_.join(); }
    BlockingWorker(const BlockingWorker&) = delete;
    BlockingWorker& operator=(const BlockingWorker&) = delete;

    // Runs `job` on the worker thread and resumes the caller on its own
    // executor with the job's result (or its exception). The result type must
    // be default-constructible. `job` must own what it touches: the caller's
    // state may change while it runs.
    template <typename Job>
    boost::asio::awaitable<std::invoke_result_t<Job&>> run(Job job) {
        using Result = std::invoke_result_t<Job&>;
        // Plain handlers: the job needs no coroutine frame on the worker.
        return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(std::exception_ptr, Result)>(
            [this](auto handler, Job work) {
                auto home = boost::asio::get_associated_executor(handler);
                boost::asio::post(pool_, [handler = std::move(handler), work = std::move(work),
                                          home = std::move(home)]() mutable {
                    std::exception_ptr failure;
                    Result result{};
                    try {
                        result = work();
                    } catch (...) {
                        failure = std::current_exception();
                    }
                    boost::asio::post(home, [handler = std::move(handler), failure, result = std::move(result)]() mutable {
                        std::move(handler)(failure, std::move(result));
                    });
                });
            },
            boost::asio::use_awaitable, std::move(job));
    }

private:
    boost::asio::thread_pool pool_;
};

}  // namespace ladderscope
