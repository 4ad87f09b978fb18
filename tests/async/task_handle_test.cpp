#include "async/task_handle.hpp"

#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "async/async_event.hpp"
#include "async/task_failure.hpp"
#include "support/log_capture.hpp"

namespace ladderscope {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The error lines of the task target, as their texts.
std::vector<std::string> error_lines(const testing::LogCapture& logs) {
    std::vector<std::string> texts;
    for (const auto& line : logs.lines()) {
        if (line.target == "ladderscope_gui" && line.level == "error") texts.push_back(line.text);
    }
    return texts;
}

struct TaskHandleTest : ::testing::Test {
    asio::io_context io;
    // Keeps poll() from stopping the context once it runs out of handlers.
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    asio::any_io_executor ex = io.get_executor();
    AsyncEvent go{ex};

    // Joins `handle` from a coroutine of its own; `joined` turns true when
    // the join returns.
    void join(TaskHandle& handle, bool& joined) {
        asio::co_spawn(io, join_into(handle, joined), [](std::exception_ptr e) {
            if (e) ADD_FAILURE() << "join threw";
        });
    }

    // Ends when `go` is notified; `reached_end` tells whether it got past the wait.
    asio::awaitable<void> wait_for_go(bool& reached_end) {
        co_await go.wait();
        reached_end = true;
    }

private:
    static asio::awaitable<void> join_into(TaskHandle& handle, bool& joined) {
        co_await handle.join();
        joined = true;
    }
};

asio::awaitable<void> returns_at_once() { co_return; }

enum class JoinOn { empty_handle, finished_task, running_task };

struct JoinCase {
    const char* name;
    JoinOn target;
};

constexpr JoinCase kJoinCases[] = {
    {"an empty handle", JoinOn::empty_handle},
    {"a task that has finished", JoinOn::finished_task},
    {"a task that is still running", JoinOn::running_task},
};

TEST_F(TaskHandleTest, JoinReturnsOnceTheTaskHasEnded) {
    for (const auto& tc : kJoinCases) {
        SCOPED_TRACE(tc.name);
        bool reached_end = false;
        TaskHandle handle;
        if (tc.target == JoinOn::finished_task) handle = TaskHandle::spawn(ex, "quick", returns_at_once());
        if (tc.target == JoinOn::running_task) handle = TaskHandle::spawn(ex, "slow", wait_for_go(reached_end));
        io.poll();
        EXPECT_EQ(handle.done(), tc.target != JoinOn::running_task);

        bool first = false;
        bool second = false;
        join(handle, first);
        join(handle, second);
        io.poll();
        if (tc.target == JoinOn::running_task) {
            EXPECT_FALSE(first) << "join returned while the task ran";
            go.notify_all();
            io.poll();
            EXPECT_TRUE(reached_end);
        }
        EXPECT_TRUE(first);
        EXPECT_TRUE(second);
        EXPECT_TRUE(handle.done());
    }
}

asio::awaitable<void> wait_on_timer(bool& reached_end) {
    asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
    co_await timer.async_wait(asio::use_awaitable);
    reached_end = true;
}

enum class Pending { timer, event, not_yet_started };

struct CancelCase {
    const char* name;
    Pending pending;
};

constexpr CancelCase kCancelCases[] = {
    {"waiting on a timer", Pending::timer},
    {"waiting on an event", Pending::event},
    {"cancelled before it first ran", Pending::not_yet_started},
};

// Cancellation ends the task at its pending wait, joiners return, and the
// ending is not reported as a failure.
TEST_F(TaskHandleTest, CancelEndsAWaitingTask) {
    testing::LogCapture logs;
    for (const auto& tc : kCancelCases) {
        SCOPED_TRACE(tc.name);
        bool reached_end = false;
        auto handle = TaskHandle::spawn(ex, "waiter",
                                        tc.pending == Pending::timer ? wait_on_timer(reached_end) : wait_for_go(reached_end));
        if (tc.pending != Pending::not_yet_started) {
            io.poll();
            ASSERT_FALSE(handle.done());
        }
        bool joined = false;
        join(handle, joined);
        handle.cancel();
        io.poll();
        EXPECT_TRUE(handle.done());
        EXPECT_TRUE(joined);
        EXPECT_FALSE(reached_end);
    }
    EXPECT_EQ(error_lines(logs), std::vector<std::string>{});
}

TEST_F(TaskHandleTest, CancelAfterTheEndIsHarmless) {
    testing::LogCapture logs;
    auto handle = TaskHandle::spawn(ex, "quick", returns_at_once());
    io.poll();
    ASSERT_TRUE(handle.done());
    handle.cancel();
    handle.cancel();
    bool joined = false;
    join(handle, joined);
    io.poll();
    EXPECT_TRUE(joined);
    EXPECT_TRUE(handle.done());
    EXPECT_EQ(error_lines(logs), std::vector<std::string>{});
}

TEST_F(TaskHandleTest, DroppingTheHandleDetachesTheTask) {
    bool reached_end = false;
    { auto dropped = TaskHandle::spawn(ex, "detached", wait_for_go(reached_end)); }
    io.poll();
    go.notify_all();
    io.poll();
    EXPECT_TRUE(reached_end) << "the task did not run to its end";
}

enum class Ending { returns, throws, throws_non_exception, aborts_itself, cancelled, throws_after_cancel };

struct FailureCase {
    const char* name;
    Ending ending;
    const char* line;  // how the one error line expected starts, or none
};

constexpr FailureCase kFailureCases[] = {
    {"returns", Ending::returns, nullptr},
    {"throws a runtime_error", Ending::throws,
     "task `depth forwarder` ended with an error: the book went out of sequence"},
    {"throws something that is not an exception",
     Ending::throws_non_exception, "task `depth forwarder` ended with an error that is not an exception type"},
    // Only a cancel excuses operation_aborted.
    {"ends with operation_aborted of its own", Ending::aborts_itself,
     "task `depth forwarder` ended with an error: own wait"},
    {"is cancelled", Ending::cancelled, nullptr},
    {"throws something else once cancelled", Ending::throws_after_cancel,
     "task `depth forwarder` ended with an error: the clean-up failed"},
};

asio::awaitable<void> end_as(Ending ending, AsyncEvent& go) {
    try {
        co_await go.wait();
    } catch (const boost::system::system_error&) {
        if (ending == Ending::throws_after_cancel) throw std::runtime_error("the clean-up failed");
        throw;
    }
    switch (ending) {
        case Ending::throws: throw std::runtime_error("the book went out of sequence");
        case Ending::throws_non_exception: throw 42;
        case Ending::aborts_itself:
            throw boost::system::system_error(asio::error::operation_aborted, "own wait");
        default: break;
    }
}

TEST_F(TaskHandleTest, AFailureIsLoggedOnceWithTheTaskNameAndJoinStillReturns) {
    for (const auto& tc : kFailureCases) {
        SCOPED_TRACE(tc.name);
        testing::LogCapture logs;
        auto handle = TaskHandle::spawn(ex, "depth forwarder", end_as(tc.ending, go));
        bool joined = false;
        join(handle, joined);
        io.poll();
        const bool cancel = tc.ending == Ending::cancelled || tc.ending == Ending::throws_after_cancel;
        if (cancel) {
            handle.cancel();
        } else {
            go.notify_all();
        }
        io.poll();
        EXPECT_TRUE(joined);
        EXPECT_TRUE(handle.done());
        const auto lines = error_lines(logs);
        EXPECT_EQ(logs.lines().size(), tc.line ? 1u : 0u) << logs.all_text();
        ASSERT_EQ(lines.size(), tc.line ? 1u : 0u) << logs.all_text();
        if (tc.line) {
            EXPECT_EQ(lines[0].rfind(tc.line, 0), 0u) << lines[0];
        }
    }
}

asio::awaitable<void> fails() {
    throw std::runtime_error("no route to the relay");
    co_return;
}
asio::awaitable<int> yields_a_value() { co_return 7; }
asio::awaitable<int> fails_instead_of_a_value() {
    throw std::runtime_error("no value today");
    co_return 0;
}

struct TokenCase {
    const char* name;
    void (*start)(asio::io_context&, LogFailure);
    const char* line;
};

constexpr TokenCase kTokenCases[] = {
    {"a task that ends", [](asio::io_context& io, LogFailure token) { asio::co_spawn(io, returns_at_once(), std::move(token)); },
     nullptr},
    {"a task that throws",
     [](asio::io_context& io, LogFailure token) { asio::co_spawn(io, fails(), std::move(token)); },
     "task `status poller` ended with an error: no route to the relay"},
    {"a task with a value result",
     [](asio::io_context& io, LogFailure token) { asio::co_spawn(io, yields_a_value(), std::move(token)); }, nullptr},
    {"a task with a value result that throws",
     [](asio::io_context& io, LogFailure token) { asio::co_spawn(io, fails_instead_of_a_value(), std::move(token)); },
     "task `status poller` ended with an error: no value today"},
};

TEST_F(TaskHandleTest, LogFailureTokenLogsAnEscapedExceptionAndIgnoresResults) {
    for (const auto& tc : kTokenCases) {
        SCOPED_TRACE(tc.name);
        testing::LogCapture logs;
        tc.start(io, LogFailure("status poller"));
        io.poll();
        const auto expected = tc.line ? std::vector<std::string>{tc.line} : std::vector<std::string>{};
        EXPECT_EQ(error_lines(logs), expected);
        EXPECT_EQ(logs.lines().size(), expected.size()) << logs.all_text();
    }
}

}  // namespace
}  // namespace ladderscope
