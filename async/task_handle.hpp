#pragma once
// A started coroutine that can be cancelled and awaited.
#include <exception>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>

#include "async/async_event.hpp"
#include "async/task_failure.hpp"

namespace ladderscope {

class TaskHandle {
public:
    TaskHandle() = default;

    // Starts `task` on `executor`; the handle may be dropped to detach it.
    // An exception that escapes the task is logged with `name` (see
    // task_failure.hpp); the handle's join() ends either way.
    static TaskHandle spawn(const boost::asio::any_io_executor& executor, std::string name,
                            boost::asio::awaitable<void> task) {
        TaskHandle h;
        h.state_ = std::make_shared<State>(executor);
        boost::asio::co_spawn(
            executor, std::move(task),
            boost::asio::bind_cancellation_slot(
                h.state_->signal.slot(), [state = h.state_, name = std::move(name)](std::exception_ptr failure) {
                    log_task_failure(name, failure, state->cancelled ? TaskCancelled::yes : TaskCancelled::no);
                    state->done = true;
                    state->finished.notify_all();
                }));
        return h;
    }

    // Requests cancellation: the task's pending wait completes with an error.
    void cancel() {
        if (state_ && !state_->done) {
            state_->cancelled = true;
            state_->signal.emit(boost::asio::cancellation_type::all);
        }
    }

    // Suspends until the task has ended, however it ended.
    boost::asio::awaitable<void> join() {
        if (!state_) co_return;
        auto state = state_;
        while (!state->done) co_await state->finished.wait();
    }

    bool done() const noexcept { return !state_ || state_->done; }
    explicit operator bool() const noexcept { return state_ != nullptr; }

private:
    struct State {
        explicit State(const boost::asio::any_io_executor& ex) : finished(ex) {}
        boost::asio::cancellation_signal signal;
        bool done = false;
        bool cancelled = false;
        AsyncEvent finished;
    };
    std::shared_ptr<State> state_;
};

}  // namespace ladderscope
