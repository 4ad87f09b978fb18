// A sender of nothing but datagrams whose packets in flight are all lost,
// with their acknowledgements, recovers: the probe timeout fires, and the
// datagrams flow again once the path is back.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "quic_fixture.hpp"
#include "tools/impair_relay/impairment.hpp"
#include "tools/impair_relay/udp_forwarder.hpp"

namespace ladderscope::quic::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Flow {
    std::uint64_t received = 0;
    bool sending = true;
};

// Sends datagrams as fast as the connection takes them, until told to stop.
asio::awaitable<void> send_all_the_time(Connection server, Flow& flow) {
    for (std::uint64_t i = 0; flow.sending; ++i) {
        auto sent = co_await server.write_datagram("tick " + std::to_string(i));
        if (!sent) co_return;
    }
}

asio::awaitable<void> receive_all_the_time(Connection client, Flow& flow) {
    for (;;) {
        auto d = co_await client.receive_datagram();
        if (!d) co_return;
        ++flow.received;
    }
}

// Waits (polling, bounded) until `flow` has received `count` datagrams;
// false when `limit` passes first.
asio::awaitable<bool> until_received(const Flow& flow, std::uint64_t count, Clock::duration limit) {
    asio::steady_timer tick(co_await asio::this_coro::executor);
    const auto deadline = Clock::now() + limit;
    while (flow.received < count) {
        if (Clock::now() >= deadline) co_return false;
        tick.expires_after(5ms);
        co_await tick.async_wait(asio::use_awaitable);
    }
    co_return true;
}

struct Outcome {
    std::string error;
    bool flowing_before = false;
    bool flowing_after = false;
};

asio::awaitable<Outcome> lose_the_tail(Listener* listener, impair::Impairment* path) {
    const auto executor = co_await asio::this_coro::executor;
    impair::PathCounts counts;
    impair::UdpForwarder forwarder(executor, loopback(Family::v4), listener->local_endpoint(), *path, counts);
    forwarder.start();
    Outcome out;
    StopSignal stop(executor);
    auto client = co_await connect_to(forwarder.local_endpoint(), host_of(Family::v4), stop.watch());
    if (!client) {
        out.error = client.error();
        forwarder.stop();
        co_return out;
    }
    auto server = co_await listener->accept();
    if (!server) {
        out.error = server.error();
        forwarder.stop();
        co_return out;
    }
    Flow flow;
    asio::co_spawn(executor, send_all_the_time(*server, flow), asio::detached);
    asio::co_spawn(executor, receive_all_the_time(*client, flow), asio::detached);
    out.flowing_before = co_await until_received(flow, 200, 10s);

    // Everything in flight, both ways, is lost: the sender fills its
    // congestion window with datagrams that are never acknowledged.
    path->set_state(impair::PathState::impaired);
    asio::steady_timer blackout(executor, 500ms);
    co_await blackout.async_wait(asio::use_awaitable);
    path->set_state(impair::PathState::clean);

    out.flowing_after = co_await until_received(flow, flow.received + 200, 10s);
    flow.sending = false;
    client->close(0, "done");
    server->close(0, "done");
    forwarder.stop();
    co_return out;
}

TEST(DatagramTailLoss, TheSenderProbesAndSendsAgain) {
    asio::io_context ctx;
    auto listener = listen(ctx, Family::v4);
    impair::ImpairmentConfig total_loss;
    total_loss.loss_percent = 100.0;
    impair::Impairment path(total_loss);
    path.set_state(impair::PathState::clean);
    const Outcome out = run(ctx, lose_the_tail(&listener, &path), 40s);
    ASSERT_EQ(out.error, "");
    EXPECT_TRUE(out.flowing_before);
    EXPECT_TRUE(out.flowing_after) << "no datagram arrived within 10 s after the path came back";
}

}  // namespace
}  // namespace ladderscope::quic::testing
