// A connection through quiet hours and past a reader that reads nothing:
// keep-alive PINGs keep a quiet but live peer, a dead one is still noticed
// within the idle time-out, and what an unread stream may buffer is bounded
// by its flow-control window while datagrams go on.
#include <chrono>
#include <cstdint>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "async/task_handle.hpp"
#include "quic_fixture.hpp"

namespace ladderscope::quic::testing {
namespace {

using namespace std::chrono_literals;

class Liveness : public ::testing::TestWithParam<Family> {};

ConnectionOptions short_idle() {
    ConnectionOptions options;
    options.idle_timeout = 300ms;
    return options;
}

asio::awaitable<void> pause(std::chrono::milliseconds d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

struct QuietOutcome {
    std::string error;
    bool client_open = false;
    bool server_open = false;
    std::string datagram;
};

asio::awaitable<QuietOutcome> quiet_for_three_idle_timeouts(Listener* listener, Family family) {
    QuietOutcome out;
    const ConnectionOptions options = short_idle();
    auto pair = co_await connect_pair(listener, family, options);
    if (!pair.error.empty()) {
        out.error = pair.error;
        co_return out;
    }
    // Neither side has anything to say for three idle time-outs.
    co_await pause(900ms);
    out.client_open = !pair.client.is_closed();
    out.server_open = !pair.server.is_closed();
    // And the connection still carries data afterwards.
    (void)pair.server.send_datagram("after the quiet");
    auto d = co_await pair.client.receive_datagram();
    out.datagram = d ? *d : d.error();
    co_return out;
}

TEST_P(Liveness, AQuietPeerKeepsTheConnection) {
    asio::io_context ctx;
    auto listener = listen(ctx, GetParam());
    const QuietOutcome out = run(ctx, quiet_for_three_idle_timeouts(&listener, GetParam()), std::chrono::seconds(20));
    ASSERT_EQ(out.error, "");
    EXPECT_TRUE(out.client_open);
    EXPECT_TRUE(out.server_open);
    EXPECT_EQ(out.datagram, "after the quiet");
}

struct DeadOutcome {
    std::string error;
    CloseKind kind = CloseKind::open;
    std::chrono::milliseconds took{};
};

asio::awaitable<DeadOutcome> peer_stops_answering(Listener* listener, Family family) {
    DeadOutcome out;
    const ConnectionOptions options = short_idle();
    auto pair = co_await connect_pair(listener, family, options);
    if (!pair.error.empty()) {
        out.error = pair.error;
        co_return out;
    }
    const auto cut = std::chrono::steady_clock::now();
    listener->close();  // the server hears nothing more and answers nothing
    co_await pair.client.wait_closed();
    out.kind = pair.client.close_kind();
    out.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - cut);
    co_return out;
}

TEST_P(Liveness, APeerThatStopsAnsweringIsDroppedWithinTheIdleTimeout) {
    asio::io_context ctx;
    auto listener = listen(ctx, GetParam());
    const DeadOutcome out = run(ctx, peer_stops_answering(&listener, GetParam()), std::chrono::seconds(20));
    ASSERT_EQ(out.error, "");
    EXPECT_EQ(out.kind, CloseKind::idle);
    // The idle time-out counts from the last packet heard, which came just
    // before the cut; the keep-alive PINGs that went unanswered do not
    // extend it. The bound leaves room for a busy machine's timers.
    EXPECT_LT(out.took, 3 * short_idle().idle_timeout);
}

struct FloodOutcome {
    std::string error;
    std::size_t datagrams = 0;
    std::size_t buffered_max = 0;
    bool writer_waiting = false;
};

constexpr std::size_t kFlood = 64u << 20;

asio::awaitable<FloodOutcome> flood_an_unread_stream(Listener* listener, Family family) {
    FloodOutcome out;
    auto pair = co_await connect_pair(listener, family);
    if (!pair.error.empty()) {
        out.error = pair.error;
        co_return out;
    }
    // The server writes 64 MiB on a stream the client accepts and never reads.
    auto stream = co_await pair.server.open_uni_stream();
    if (!stream) {
        out.error = stream.error();
        co_return out;
    }
    bool written = false;
    auto writer = [](Connection conn, StreamId id, bool* done) -> asio::awaitable<void> {
        auto sent = co_await conn.write_all(id, std::string(kFlood, 'x'));
        (void)sent;
        *done = true;
    };
    auto executor = co_await asio::this_coro::executor;
    TaskHandle flood = TaskHandle::spawn(executor, "flood", writer(pair.server, *stream, &written));

    // Datagrams keep coming through, and the unread bytes stay within the
    // stream's window however long the writer goes on.
    for (int i = 0; i < 200; ++i) {
        (void)pair.server.send_datagram("tick " + std::to_string(i));
        auto d = co_await pair.client.receive_datagram();
        if (!d) {
            out.error = d.error();
            break;
        }
        ++out.datagrams;
        out.buffered_max = std::max(out.buffered_max, pair.client.buffered_stream_bytes());
        if (i % 20 == 0) co_await pause(5ms);
    }
    out.writer_waiting = !written;
    flood.cancel();
    co_await flood.join();
    co_return out;
}

TEST_P(Liveness, AnUnreadStreamBuffersNoMoreThanItsWindow) {
    asio::io_context ctx;
    auto listener = listen(ctx, GetParam());
    const FloodOutcome out = run(ctx, flood_an_unread_stream(&listener, GetParam()), std::chrono::seconds(30));
    ASSERT_EQ(out.error, "");
    EXPECT_EQ(out.datagrams, 200u);
    EXPECT_GT(out.buffered_max, 0u) << "the stream's bytes did arrive";
    EXPECT_LE(out.buffered_max, std::size_t{1} << 20);
    EXPECT_TRUE(out.writer_waiting) << "the writer waits for credit that never comes";
}

INSTANTIATE_TEST_SUITE_P(Loopback, Liveness, ::testing::Values(Family::v4, Family::v6),
                         [](const auto& case_info) { return case_info.param == Family::v4 ? "IPv4" : "IPv6"; });

}  // namespace
}  // namespace ladderscope::quic::testing
