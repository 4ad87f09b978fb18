#include "async/channel.hpp"

#include <chrono>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <utility>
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

struct CloseCase {
    const char* name;
    bool receiving_before_close;
    bool second_copy;  // a copy of the sender that outlives the first
};

constexpr CloseCase kCloseCases[] = {
    {"a receive waits while the only sender goes", true, false},
    {"receiving starts after the only sender went", false, false},
    {"a receive waits while the sender copies go", true, true},
    {"receiving starts after both sender copies went", false, true},
};

asio::awaitable<void> receive_all(Receiver<int>& rx, std::vector<int>& got, bool& ended) {
    for (;;) {
        const auto value = co_await rx.receive();
        if (!value) break;
        got.push_back(*value);
    }
    ended = true;
}

// The close reaches the receiver only after every value sent before it, and
// only once the last sender copy is gone.
TEST_F(ChannelTest, CloseDeliversTheBufferedValuesThenEndsTheReceive) {
    for (const auto& tc : kCloseCases) {
        SCOPED_TRACE(tc.name);
        auto channel = make_channel<int>(io.get_executor(), 8);
        auto& tx = channel.first;
        auto& rx = channel.second;
        Sender<int> copy;
        if (tc.second_copy) copy = tx;
        std::vector<int> got;
        bool ended = false;
        auto start_receiving = [&] {
            asio::co_spawn(io, receive_all(rx, got, ended), [](std::exception_ptr e) {
                if (e) ADD_FAILURE() << "the receive threw";
            });
        };
        if (tc.receiving_before_close) start_receiving();
        for (int v : {1, 2, 3}) ASSERT_EQ(tx.try_send(v), TrySend::sent);
        io.restart();
        io.poll();
        if (tc.receiving_before_close) {
            ASSERT_EQ(got, (std::vector<int>{1, 2, 3}));
            ASSERT_FALSE(ended);
        }
        tx.reset();
        io.poll();
        if (tc.second_copy) {
            EXPECT_FALSE(ended) << "the receive ended with a sender copy left";
            ASSERT_EQ(copy.try_send(4), TrySend::sent);
            copy.reset();
        }
        if (!tc.receiving_before_close) start_receiving();
        io.restart();
        io.poll();
        EXPECT_TRUE(ended);
        EXPECT_EQ(got, tc.second_copy ? (std::vector<int>{1, 2, 3, 4}) : (std::vector<int>{1, 2, 3}));
    }
}

struct ReceiverGoneCase {
    const char* name;
    int buffered;        // values sent before the one under test (capacity 2)
    bool gone_first;     // the receiver goes before the send starts
};

constexpr ReceiverGoneCase kReceiverGoneCases[] = {
    {"a send on a channel with room", 0, true},
    {"a send on a full channel", 2, true},
    {"a send waiting for room", 2, false},
};

// A send fails as soon as nobody can receive, even one that waits for room.
TEST_F(ChannelTest, ASendFailsOnceTheReceiverIsGone) {
    for (const auto& tc : kReceiverGoneCases) {
        SCOPED_TRACE(tc.name);
        auto channel = make_channel<int>(io.get_executor(), 2);
        auto& tx = channel.first;
        for (int i = 0; i < tc.buffered; ++i) ASSERT_EQ(tx.try_send(i), TrySend::sent);
        auto drop_receiver = [&] { auto gone = std::move(channel.second); };
        if (tc.gone_first) drop_receiver();

        std::optional<bool> sent;
        asio::co_spawn(io, tx.send(9), [&](std::exception_ptr e, bool r) {
            if (e) ADD_FAILURE() << "the send threw";
            sent = r;
        });
        io.restart();
        io.poll();
        if (!tc.gone_first) {
            EXPECT_FALSE(sent.has_value()) << "a send on a full channel did not wait";
            drop_receiver();
            io.poll();
        }
        EXPECT_EQ(sent, std::optional<bool>(false));
        EXPECT_FALSE(tx.receiver_alive());
        EXPECT_EQ(tx.try_send(10), TrySend::closed);
    }
}

struct BackPressureCase {
    std::size_t capacity;
    int senders;
};

constexpr BackPressureCase kBackPressureCases[] = {{1, 1}, {3, 1}, {2, 3}};

asio::awaitable<void> send_run(Sender<int> tx, int first, int count, int& finished) {
    for (int v = first; v < first + count; ++v) {
        const bool sent = co_await tx.send(v);
        if (!sent) ADD_FAILURE() << "send of " << v << " failed";
    }
    ++finished;
}

// A full channel holds its senders back until a receive makes room; every
// value arrives once, each sender's values in the order sent.
TEST_F(ChannelTest, AFullChannelHoldsSendsBackUntilAReceiveMakesRoom) {
    constexpr int kPerSender = 6;
    for (const auto& tc : kBackPressureCases) {
        SCOPED_TRACE("capacity " + std::to_string(tc.capacity) + ", senders " + std::to_string(tc.senders));
        auto channel = make_channel<int>(io.get_executor(), tc.capacity);
        auto& rx = channel.second;
        int finished = 0;
        for (int s = 0; s < tc.senders; ++s) {
            asio::co_spawn(io, send_run(channel.first, 100 * s, kPerSender, finished), [](std::exception_ptr e) {
                if (e) ADD_FAILURE() << "a sender threw";
            });
        }
        io.restart();
        io.poll();

        std::vector<std::vector<int>> got(static_cast<std::size_t>(tc.senders));
        const int total = tc.senders * kPerSender;
        for (int received = 0; received < total; ++received) {
            if (finished < tc.senders) {
                ASSERT_EQ(rx.size(), tc.capacity) << "a sender waits on a channel with room";
            }
            int v = -1;
            ASSERT_EQ(rx.try_receive(v), Receiver<int>::Status::value) << "after " << received << " values";
            got[static_cast<std::size_t>(v / 100)].push_back(v);
            io.restart();
            io.poll();
            ASSERT_LE(rx.size(), tc.capacity);
        }
        EXPECT_EQ(finished, tc.senders);
        for (int s = 0; s < tc.senders; ++s) {
            std::vector<int> expected;
            for (int i = 0; i < kPerSender; ++i) expected.push_back(100 * s + i);
            EXPECT_EQ(got[static_cast<std::size_t>(s)], expected) << "sender " << s;
        }
    }
}

}  // namespace
}  // namespace ladderscope
