#include "async/async_mutex.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <exception>
#include <list>
#include <stdexcept>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include "async/async_event.hpp"

namespace ladderscope {
namespace {

namespace asio = boost::asio;

enum class Outcome { running, finished, aborted, failed };

Outcome outcome_of(const std::exception_ptr& e) {
    if (!e) return Outcome::finished;
    try {
        std::rethrow_exception(e);
    } catch (const boost::system::system_error& err) {
        return err.code() == asio::error::operation_aborted ? Outcome::aborted : Outcome::failed;
    } catch (...) {
        return Outcome::failed;
    }
}

// Who held the lock, in grant order, and how many held it at once.
struct Trace {
    std::vector<int> order;
    int inside = 0;
    int most_inside = 0;

    void enter(int id) {
        order.push_back(id);
        most_inside = std::max(most_inside, ++inside);
    }
    void leave() { --inside; }
};

// Takes the lock and keeps it across a suspension, so that a second holder
// would show up in the trace.
asio::awaitable<void> take_turn(AsyncMutex& mutex, int id, Trace& trace) {
    auto guard = co_await mutex.scoped_lock();
    trace.enter(id);
    const auto executor = co_await asio::this_coro::executor;
    co_await asio::post(executor, asio::use_awaitable);
    trace.leave();
}

struct AsyncMutexTest : ::testing::Test {
    asio::io_context io;
    // Keeps poll() from stopping the context once it runs out of handlers.
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    AsyncMutex mutex{io.get_executor()};

    void spawn(asio::awaitable<void> task, Outcome& outcome) {
        asio::co_spawn(io, std::move(task), [&outcome](std::exception_ptr e) { outcome = outcome_of(e); });
    }
    void spawn(asio::awaitable<void> task, asio::cancellation_signal& cancel, Outcome& outcome) {
        asio::co_spawn(io, std::move(task), asio::bind_cancellation_slot(cancel.slot(), [&outcome](std::exception_ptr e) {
                           outcome = outcome_of(e);
                       }));
    }

    // Takes the lock for the test body, which releases it through `held`.
    void hold() {
        Outcome outcome = Outcome::running;
        spawn(take_into_held(), outcome);
        io.poll();
        ASSERT_EQ(outcome, Outcome::finished) << "the lock was not free";
    }

    // True when a newcomer gets the lock without anyone releasing it.
    bool is_free() {
        probes.push_back(Outcome::running);
        spawn(lock_and_unlock(), probes.back());
        io.poll();
        return probes.back() == Outcome::finished;
    }

    AsyncMutex::Guard held;

private:
    asio::awaitable<void> take_into_held() { held = co_await mutex.scoped_lock(); }
    asio::awaitable<void> lock_and_unlock() {
        co_await mutex.lock();
        mutex.unlock();
    }
    std::list<Outcome> probes;  // a probe that never gets the lock still writes here
};

TEST_F(AsyncMutexTest, GrantsInRequestOrderToOneHolderAtATime) {
    Trace trace;
    AsyncEvent release(io.get_executor());
    // The first holder asks again the moment it unlocks: it must queue behind
    // the waiters instead of taking the lock back before they wake.
    auto first = [&]() -> asio::awaitable<void> {
        co_await mutex.lock();
        trace.enter(0);
        co_await release.wait();
        trace.leave();
        mutex.unlock();
        co_await mutex.lock();
        trace.enter(0);
        trace.leave();
        mutex.unlock();
    };
    std::array<Outcome, 6> outcomes{};
    spawn(first(), outcomes[0]);
    io.poll();
    for (int id = 1; id <= 5; ++id) spawn(take_turn(mutex, id, trace), outcomes[static_cast<std::size_t>(id)]);
    io.poll();
    EXPECT_EQ(trace.order, std::vector<int>{0}) << "a waiter got a held lock";

    release.notify_all();
    io.poll();
    EXPECT_EQ(trace.order, (std::vector<int>{0, 1, 2, 3, 4, 5, 0}));
    EXPECT_EQ(trace.most_inside, 1);
    for (const auto outcome : outcomes) EXPECT_EQ(outcome, Outcome::finished);
    EXPECT_TRUE(is_free());
}

struct CancelCase {
    const char* name;
    std::array<bool, 4> cancelled;
    // Cancelled while the lock is being handed over (released, the waiters
    // not yet resumed) rather than while it is held.
    bool at_handover;
};

constexpr CancelCase kCancelCases[] = {
    {"the first in line, while the lock is held", {true, false, false, false}, false},
    {"one in the middle, while the lock is held", {false, false, true, false}, false},
    {"the last in line, while the lock is held", {false, false, false, true}, false},
    {"every waiter, while the lock is held", {true, true, true, true}, false},
    {"the first in line, as the lock is handed to it", {true, false, false, false}, true},
    {"the first two in line, as the lock is handed over", {true, true, false, false}, true},
    {"every waiter, as the lock is handed over", {true, true, true, true}, true},
};

// A cancelled waiter leaves the queue: the lock goes to the next live waiter
// in order, is never granted to two at once, and is free again at the end.
TEST_F(AsyncMutexTest, CancelledWaitersLeaveTheQueue) {
    for (const auto& tc : kCancelCases) {
        SCOPED_TRACE(tc.name);
        Trace trace;
        hold();
        std::array<asio::cancellation_signal, 4> cancels;
        std::array<Outcome, 4> outcomes{};
        for (std::size_t i = 0; i < 4; ++i) {
            spawn(take_turn(mutex, static_cast<int>(i) + 1, trace), cancels[i], outcomes[i]);
        }
        io.poll();
        ASSERT_TRUE(trace.order.empty());

        auto cancel_flagged = [&] {
            for (std::size_t i = 0; i < 4; ++i) {
                if (tc.cancelled[i]) cancels[i].emit(asio::cancellation_type::all);
            }
        };
        if (tc.at_handover) {
            // From a handler on the executor, so that the cancel is delivered
            // at once rather than queued behind the wake-ups.
            asio::post(io, [&] {
                held.release();
                cancel_flagged();
            });
        } else {
            cancel_flagged();
            io.poll();
            for (std::size_t i = 0; i < 4; ++i) {
                EXPECT_EQ(outcomes[i], tc.cancelled[i] ? Outcome::aborted : Outcome::running) << "waiter " << i + 1;
            }
            held.release();
        }
        io.poll();

        std::vector<int> expected;
        for (std::size_t i = 0; i < 4; ++i) {
            if (!tc.cancelled[i]) expected.push_back(static_cast<int>(i) + 1);
            EXPECT_EQ(outcomes[i], tc.cancelled[i] ? Outcome::aborted : Outcome::finished) << "waiter " << i + 1;
        }
        EXPECT_EQ(trace.order, expected);
        EXPECT_LE(trace.most_inside, 1);
        EXPECT_TRUE(is_free()) << "the lock was lost";
    }
}

enum class HolderEnd { returns, throws, cancelled };

struct GuardCase {
    const char* name;
    HolderEnd end;
    Outcome outcome;
};

constexpr GuardCase kGuardCases[] = {
    {"the holder returns", HolderEnd::returns, Outcome::finished},
    {"the holder throws", HolderEnd::throws, Outcome::failed},
    {"the holder is cancelled while it holds the lock", HolderEnd::cancelled, Outcome::aborted},
};

// However the holder's scope ends, the guard hands the lock to the next in line.
TEST_F(AsyncMutexTest, ScopedLockReleasesWhenTheHolderScopeEnds) {
    for (const auto& tc : kGuardCases) {
        SCOPED_TRACE(tc.name);
        AsyncEvent proceed(io.get_executor());
        bool holding = false;
        auto holder = [&]() -> asio::awaitable<void> {
            auto guard = co_await mutex.scoped_lock();
            holding = true;
            co_await proceed.wait();
            if (tc.end == HolderEnd::throws) throw std::runtime_error("the holder failed");
        };
        asio::cancellation_signal cancel;
        Outcome holder_outcome = Outcome::running;
        spawn(holder(), cancel, holder_outcome);
        io.poll();
        ASSERT_TRUE(holding);

        Trace trace;
        Outcome next_outcome = Outcome::running;
        spawn(take_turn(mutex, 1, trace), next_outcome);
        io.poll();
        ASSERT_TRUE(trace.order.empty());

        if (tc.end == HolderEnd::cancelled) {
            cancel.emit(asio::cancellation_type::all);
        } else {
            proceed.notify_all();
        }
        io.poll();
        EXPECT_EQ(holder_outcome, tc.outcome);
        EXPECT_EQ(trace.order, std::vector<int>{1});
        EXPECT_EQ(next_outcome, Outcome::finished);
        EXPECT_TRUE(is_free());
    }
}

}  // namespace
}  // namespace ladderscope
