#include "async/stop_signal.hpp"

#include <array>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace ladderscope {
namespace {

namespace asio = boost::asio;

enum class Wait { stopped, changed };

const char* wait_name(Wait wait) { return wait == Wait::stopped ? "wait_stopped" : "wait_changed"; }

struct StopSignalTest : ::testing::Test {
    asio::io_context io;
    // Keeps poll() from stopping the context once it runs out of handlers.
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    asio::any_io_executor ex = io.get_executor();

    // Runs one wait of `watcher` in a coroutine of its own; `ended` turns
    // true when the wait returns.
    void start_wait(StopWatcher& watcher, Wait wait, bool& ended, asio::cancellation_signal* cancel = nullptr) {
        auto on_end = [&ended](std::exception_ptr e) {
            if (e) ADD_FAILURE() << "the wait threw";
            ended = true;
        };
        if (cancel) {
            asio::co_spawn(io, wait_once(watcher, wait), asio::bind_cancellation_slot(cancel->slot(), on_end));
        } else {
            asio::co_spawn(io, wait_once(watcher, wait), on_end);
        }
    }

private:
    static asio::awaitable<void> wait_once(StopWatcher& watcher, Wait wait) {
        if (wait == Wait::stopped) {
            co_await watcher.wait_stopped();
        } else {
            co_await watcher.wait_changed();
        }
    }
};

enum class Step { none, set_false, stop, set_false_then_stop };

struct WakeCase {
    const char* name;
    Wait wait;
    Step step;
    bool ends;
};

constexpr WakeCase kWakeCases[] = {
    {"nothing happens", Wait::stopped, Step::none, false},
    {"a change to false", Wait::stopped, Step::set_false, false},
    {"the stop", Wait::stopped, Step::stop, true},
    {"a change to false, then the stop", Wait::stopped, Step::set_false_then_stop, true},
    {"nothing happens", Wait::changed, Step::none, false},
    {"a change to false", Wait::changed, Step::set_false, true},
    {"the stop", Wait::changed, Step::stop, true},
};

// Every watcher of the signal sees the change it waits for, and only that.
TEST_F(StopSignalTest, WatchersWakeForWhatTheyWaitFor) {
    for (const auto& tc : kWakeCases) {
        SCOPED_TRACE(std::string(wait_name(tc.wait)) + " after " + tc.name);
        StopSignal signal(ex);
        std::array<StopWatcher, 3> watchers{signal.watch(), signal.watch(), signal.watch()};
        std::array<bool, 3> ended{};
        for (std::size_t i = 0; i < watchers.size(); ++i) start_wait(watchers[i], tc.wait, ended[i]);
        io.poll();

        if (tc.step == Step::set_false || tc.step == Step::set_false_then_stop) {
            signal.set(false);
            io.poll();
        }
        if (tc.step == Step::stop || tc.step == Step::set_false_then_stop) {
            signal.stop();
            io.poll();
        }
        for (std::size_t i = 0; i < watchers.size(); ++i) {
            EXPECT_EQ(ended[i], tc.ends) << "watcher " << i;
            EXPECT_EQ(watchers[i].value(), tc.step == Step::stop || tc.step == Step::set_false_then_stop);
        }
        signal.stop();  // ends the waits that are still pending
        io.poll();
    }
}

TEST_F(StopSignalTest, AWatcherMadeAfterTheStopSeesItAtOnce) {
    StopSignal signal(ex);
    signal.stop();
    auto late = signal.watch();
    EXPECT_TRUE(late.value());
    bool ended = false;
    start_wait(late, Wait::stopped, ended);
    io.poll();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(late.mark_seen());
}

// Each copy of a watcher keeps its own record of what it has seen.
TEST_F(StopSignalTest, CopiesOfAWatcherTrackChangesSeparately) {
    StopSignal signal(ex);
    auto first = signal.watch();
    auto second = first;
    signal.stop();
    EXPECT_TRUE(first.has_changed());
    EXPECT_TRUE(first.mark_seen());
    EXPECT_FALSE(first.has_changed());
    EXPECT_TRUE(second.has_changed());

    bool ended = false;
    start_wait(second, Wait::changed, ended);
    io.poll();
    EXPECT_TRUE(ended) << "an unseen change must end wait_changed at once";
}

// wait_changed is the losing side of races: a cancel ends it without an
// exception and without marking anything seen.
TEST_F(StopSignalTest, ACancelledChangeWaitEndsQuietly) {
    StopSignal signal(ex);
    auto watcher = signal.watch();
    asio::cancellation_signal cancel;
    bool ended = false;
    start_wait(watcher, Wait::changed, ended, &cancel);
    io.poll();
    ASSERT_FALSE(ended);
    cancel.emit(asio::cancellation_type::all);
    io.poll();
    EXPECT_TRUE(ended);
    EXPECT_FALSE(watcher.has_changed());

    signal.stop();
    EXPECT_TRUE(watcher.has_changed());
}

enum class Drop { the_only_copy, one_of_two_copies, a_moved_from_signal };

struct DropCase {
    const char* name;
    Drop drop;
    bool stops;
};

constexpr DropCase kDropCases[] = {
    {"the only copy", Drop::the_only_copy, true},
    {"one of two copies", Drop::one_of_two_copies, false},
    {"a signal that was moved from", Drop::a_moved_from_signal, false},
};

// The last copy of the signal going away counts as a stop: no stop can come
// any more, so a watcher must not go on waiting for one.
TEST_F(StopSignalTest, DroppingTheLastCopyOfTheSignalStopsItsWatchers) {
    for (const auto wait : {Wait::stopped, Wait::changed}) {
        for (const auto& tc : kDropCases) {
            SCOPED_TRACE(std::string(wait_name(wait)) + ", dropping " + tc.name);
            std::optional<StopSignal> signal(std::in_place, ex);
            std::optional<StopSignal> rest;
            auto watcher = signal->watch();
            if (tc.drop == Drop::one_of_two_copies) rest = *signal;
            if (tc.drop == Drop::a_moved_from_signal) rest = std::move(*signal);
            bool ended = false;
            start_wait(watcher, wait, ended);
            io.poll();

            signal.reset();
            io.poll();
            EXPECT_EQ(ended, tc.stops);
            EXPECT_EQ(watcher.value(), tc.stops);

            rest.reset();
            io.poll();
            EXPECT_TRUE(ended);
            EXPECT_TRUE(watcher.value());
            EXPECT_TRUE(watcher.mark_seen());
        }
    }
}

// A watcher that has seen the stop does not see the drop as a second change.
TEST_F(StopSignalTest, DroppingAStoppedSignalIsNoFurtherChange) {
    std::optional<StopSignal> signal(std::in_place, ex);
    auto watcher = signal->watch();
    signal->stop();
    ASSERT_TRUE(watcher.mark_seen());
    signal.reset();
    EXPECT_FALSE(watcher.has_changed());
    EXPECT_TRUE(watcher.value());
}

}  // namespace
}  // namespace ladderscope
