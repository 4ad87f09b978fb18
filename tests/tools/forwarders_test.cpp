// The impairment relay's forwarders over loopback: UDP datagrams both ways
// (all through a clean path, none through a path that loses everything, and
// the counts say so), and a TCP byte stream handed on whole and in order
// under delay and jitter, its end passed on after it.
#include <array>
#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "tools/impair_relay/tcp_forwarder.hpp"
#include "tools/impair_relay/udp_forwarder.hpp"

namespace ladderscope::impair {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

const auto kLoopback = asio::ip::make_address("127.0.0.1");

// Runs `scenario` on `io` to its end, or fails after `guard`.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> scenario, std::chrono::seconds guard = 20s) {
    std::optional<T> result;
    std::exception_ptr failure;
    asio::co_spawn(io, std::move(scenario), [&](std::exception_ptr e, T value) {
        failure = e;
        result.emplace(std::move(value));
    });
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (!result && std::chrono::steady_clock::now() < deadline) io.run_one_for(100ms);
    if (failure) std::rethrow_exception(failure);
    if (!result) throw std::runtime_error("scenario did not finish");
    return std::move(*result);
}

struct UdpOutcome {
    int echoed = 0;  // answers the client got back
};

// An echo server behind the forwarder; the client sends `count` datagrams
// and collects echoes until `quiet` passes without one.
asio::awaitable<UdpOutcome> echo_through(Impairment& path, PathCounts& counts, int count) {
    const auto ex = co_await asio::this_coro::executor;
    udp::socket server(ex, udp::endpoint(kLoopback, 0));
    UdpForwarder forwarder(ex, udp::endpoint(kLoopback, 0), server.local_endpoint(), path, counts);
    forwarder.start();
    asio::co_spawn(ex, [&server]() -> asio::awaitable<void> {
        std::array<char, 2048> buf;
        udp::endpoint from;
        for (;;) {
            auto [ec, n] = co_await server.async_receive_from(asio::buffer(buf), from, use_tuple);
            if (ec) co_return;
            server.send_to(asio::buffer(buf.data(), n), from);
        }
    }, asio::detached);

    udp::socket client(ex, udp::endpoint(kLoopback, 0));
    for (int i = 0; i < count; ++i) client.send_to(asio::buffer("ping " + std::to_string(i)), forwarder.local_endpoint());
    UdpOutcome out;
    asio::steady_timer quiet(ex);
    for (;;) {
        std::array<char, 2048> buf;
        udp::endpoint from;
        using namespace asio::experimental::awaitable_operators;
        quiet.expires_after(500ms);
        auto got = co_await (client.async_receive_from(asio::buffer(buf), from, use_tuple) ||
                             quiet.async_wait(use_tuple));
        if (got.index() == 1) break;
        ++out.echoed;
        if (out.echoed == count) break;
    }
    forwarder.stop();
    server.close();
    co_return out;
}

TEST(UdpForwarder, CarriesOrDropsEachDatagramAsThePathSaysAndCountsIt) {
    struct Case {
        const char* name;
        ImpairmentConfig config;
        int sent;
        int echoed;               // round trips that came back
        std::uint64_t forwarded;  // toward the server
        std::uint64_t dropped;    // toward the server
    };
    ImpairmentConfig clean;
    clean.delay = 5ms;
    clean.jitter = 2ms;
    ImpairmentConfig lossy;
    lossy.loss_percent = 100.0;
    const Case cases[] = {
        {"a clean path with jitter carries every datagram both ways", clean, 50, 50, 50, 0},
        {"a path that loses everything carries nothing", lossy, 20, 0, 0, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context io;
        Impairment path(c.config);
        PathCounts counts;
        const auto out = run(io, echo_through(path, counts, c.sent));
        EXPECT_EQ(out.echoed, c.echoed);
        EXPECT_EQ(counts.to_server.packets, static_cast<std::uint64_t>(c.sent));
        EXPECT_EQ(counts.to_server.forwarded, c.forwarded);
        EXPECT_EQ(counts.to_server.dropped, c.dropped);
        EXPECT_EQ(counts.to_client.forwarded, static_cast<std::uint64_t>(c.echoed));
        EXPECT_EQ(counts.to_client.dropped, 0u);
        EXPECT_EQ(counts.sessions, 1u);
    }
}

// The server sends `bytes` and closes; what the client reads through the
// forwarder, up to the end of the stream.
asio::awaitable<std::string> stream_through(Impairment& path, PathCounts& counts, std::string bytes) {
    const auto ex = co_await asio::this_coro::executor;
    tcp::acceptor acceptor(ex, tcp::endpoint(kLoopback, 0));
    TcpForwarder forwarder(ex, tcp::endpoint(kLoopback, 0), acceptor.local_endpoint(), path, counts);
    forwarder.start();
    tcp::socket client(ex);
    co_await client.async_connect(forwarder.local_endpoint(), asio::use_awaitable);
    tcp::socket server = co_await acceptor.async_accept(asio::use_awaitable);
    // In pieces, so that the chunks get delays of their own.
    for (std::size_t at = 0; at < bytes.size(); at += 1000) {
        co_await asio::async_write(server, asio::buffer(bytes.data() + at, std::min<std::size_t>(1000, bytes.size() - at)),
                                   asio::use_awaitable);
        asio::steady_timer gap(ex, 1ms);
        co_await gap.async_wait(asio::use_awaitable);
    }
    server.shutdown(tcp::socket::shutdown_send);
    std::string got;
    for (;;) {
        std::array<char, 4096> buf;
        auto [ec, n] = co_await client.async_read_some(asio::buffer(buf), use_tuple);
        if (ec) break;
        got.append(buf.data(), n);
    }
    forwarder.stop();
    co_return got;
}

TEST(TcpForwarder, BytesArriveWholeAndInOrderUnderJitterThenTheEnd) {
    asio::io_context io;
    ImpairmentConfig config;
    config.delay = 5ms;
    config.jitter = 5ms;
    Impairment path(config);
    PathCounts counts;
    std::string bytes;
    for (int i = 0; bytes.size() < 50'000; ++i) bytes += std::to_string(i) + ",";
    const auto got = run(io, stream_through(path, counts, bytes));
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(counts.to_client.bytes, bytes.size());
    EXPECT_EQ(counts.connect_failures, 0u);
}

}  // namespace
}  // namespace ladderscope::impair
