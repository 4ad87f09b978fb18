#include "async/channel.hpp"

#include <chrono>
#include <exception>
#include <optional>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "async/stop_signal.hpp"
#include "async/wait_any.hpp"

namespace ladderscope {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

struct ChannelTest : ::testing::Test {
    asio::io_context io;

    // Runs `task` to its end; fails the test when it throws.
    template <class Awaitable>
    bool run_task(Awaitable task, bool& done) {
        asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) {
            if (e) ADD_FAILURE() << "the task threw";
            done = true;
        });
        io.restart();
        io.poll();
        return done;
    }
};

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

TEST_F(ChannelTest, BatchWaitWakesForTheCountOrTheClose) {
    auto [tx, rx] = make_channel<int>(io.get_executor(), 4);

    bool woken = false;
    EXPECT_FALSE(run_task(rx.wait_for(3), woken));
    EXPECT_EQ(tx.try_send(1), TrySend::sent);
    EXPECT_EQ(tx.try_send(2), TrySend::sent);
    io.poll();
    EXPECT_FALSE(woken) << "woke before the batch was complete";
    EXPECT_EQ(tx.try_send(3), TrySend::sent);
    io.poll();
    EXPECT_TRUE(woken);

    // More than the capacity is asked for: a full channel ends the wait.
    bool full = false;
    EXPECT_FALSE(run_task(rx.wait_for(5000), full));
    EXPECT_EQ(tx.try_send(4), TrySend::sent);
    io.poll();
    EXPECT_TRUE(full);

    int v = 0;
    while (rx.try_receive(v) == Receiver<int>::Status::value) {
    }
    bool closed = false;
    EXPECT_FALSE(run_task(rx.wait_for(3), closed));
    EXPECT_EQ(tx.try_send(5), TrySend::sent);
    tx.reset();
    io.poll();
    EXPECT_TRUE(closed) << "the close of the channel must end a batch wait";
    EXPECT_EQ(rx.try_receive(v), Receiver<int>::Status::value);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(rx.try_receive(v), Receiver<int>::Status::closed);
}

// The waits are the losing side of a race on nearly every round: they must
// end cleanly, leave every value in place, and leave no batch size behind
// that would keep a later plain receive asleep.
TEST_F(ChannelTest, LosingWaitsOfARaceEndQuietlyAndLoseNothing) {
    auto [tx, rx] = make_channel<int>(io.get_executor(), 100);
    StopSignal stop(io.get_executor());
    auto watcher = stop.watch();

    bool done = false;
    auto rounds = [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 50; ++i) {
            co_await wait_any(rx.wait_for(10), sleep_for(0ms));  // the timer wins
            (void)tx.try_send(i);
            co_await wait_any(watcher.wait_changed(), rx.wait_ready());  // the value wins
        }
        int v = 0;
        int taken = 0;
        while (rx.try_receive(v) == Receiver<int>::Status::value) EXPECT_EQ(v, taken++);
        EXPECT_EQ(taken, 50);
        co_await wait_any(rx.wait_for(10), sleep_for(0ms));  // leaves an empty channel behind
    };
    asio::co_spawn(io, rounds(), [&](std::exception_ptr e) {
        EXPECT_FALSE(e) << "a losing wait threw";
        done = true;
    });
    io.run_for(5s);
    ASSERT_TRUE(done);

    // A receive that waits after the races is woken by a single value.
    std::optional<int> got;
    asio::co_spawn(io, rx.receive(), [&](std::exception_ptr, std::optional<int> r) { got = r; });
    io.restart();
    io.poll();
    (void)tx.try_send(7);
    io.poll();
    EXPECT_EQ(got, std::optional<int>(7));
}

}  // namespace
}  // namespace ladderscope
