// The layer under the simulator's WebSocket stream that sends a batch of
// frames in one write: while it is corked every write, the WebSocket
// layer's own pongs included, is held in order; uncorked, it writes them in
// one go and lets writes through again. A client that pings all through a
// run of batches gets every message whole and in order, and its pongs.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "tools/relay_sim/corked_stream.hpp"

namespace ladderscope::relay_sim {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// One unmasked binary frame of a short payload (RFC 6455 section 5.2).
void append_frame(std::vector<std::uint8_t>& out, const std::string& payload) {
    out.push_back(0x82);
    out.push_back(static_cast<std::uint8_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
}

TEST(CorkedStream, WritesHeldWhileCorkedGoOutInOrderInOneWrite) {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    CorkedStream<tcp::socket> server(acceptor.accept());

    std::string received;
    std::vector<char> buffer(18);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            server.cork();
            auto [e1, n1] = co_await server.async_write_some(asio::buffer(std::string("one ")), use_tuple);
            EXPECT_FALSE(e1);
            EXPECT_EQ(n1, 4u);
            const std::string two = "two ";
            server.held().insert(server.held().end(), two.begin(), two.end());
            auto [e2, n2] = co_await server.async_write_some(asio::buffer(std::string("three ")), use_tuple);
            EXPECT_FALSE(e2);
            EXPECT_EQ(client.available(), 0u) << "nothing goes out while corked";
            const auto failed = co_await server.uncork();
            EXPECT_FALSE(failed);
            EXPECT_FALSE(server.corked());
            auto [e3, n3] = co_await server.async_write_some(asio::buffer(std::string("four")), use_tuple);
            EXPECT_FALSE(e3);
            auto [e4, n4] = co_await asio::async_read(client, asio::buffer(buffer), use_tuple);
            EXPECT_FALSE(e4);
            received.assign(buffer.data(), n4);
        },
        asio::detached);
    io.run_for(std::chrono::seconds(20));  // bounded: a fault ends the test, not the run
    EXPECT_EQ(received, "one two three four");
}

TEST(CorkedStream, APingingClientGetsEveryBatchWholeAndItsPongs) {
    constexpr int kBatches = 200;
    constexpr int kPerBatch = 20;
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    websocket::stream<beast::tcp_stream> client(io);
    beast::get_lowest_layer(client).connect(acceptor.local_endpoint());
    websocket::stream<CorkedStream<beast::tcp_stream>> server(beast::tcp_stream(acceptor.accept()));

    int pongs = 0;
    std::vector<std::string> messages;
    bool server_done = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto [aec] = co_await server.async_accept(use_tuple);
            EXPECT_FALSE(aec);
            // Reads (and so answers pings) all along, as the simulator does.
            asio::co_spawn(
                io,
                [&]() -> asio::awaitable<void> {
                    beast::flat_buffer sink;
                    for (;;) {
                        auto [ec, n] = co_await server.async_read(sink, use_tuple);
                        if (ec) co_return;
                        sink.consume(n);
                    }
                },
                asio::detached);
            server.binary(true);
            for (int b = 0; b < kBatches; ++b) {
                auto& cork = server.next_layer();
                cork.cork();
                auto [ec, n] = co_await server.async_write(asio::buffer(std::to_string(b) + ".0"), use_tuple);
                EXPECT_FALSE(ec);
                for (int i = 1; i < kPerBatch; ++i) append_frame(cork.held(), std::to_string(b) + "." + std::to_string(i));
                const auto failed = co_await cork.uncork();
                EXPECT_FALSE(failed);
            }
            server_done = true;
        },
        asio::detached);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto [hec] = co_await client.async_handshake("127.0.0.1", "/", use_tuple);
            EXPECT_FALSE(hec);
            client.control_callback([&](websocket::frame_type kind, beast::string_view) {
                if (kind == websocket::frame_type::pong) ++pongs;
            });
            beast::flat_buffer buffer;
            while (messages.size() < static_cast<std::size_t>(kBatches * kPerBatch)) {
                if (messages.size() % 50 == 0) {
                    auto [pec] = co_await client.async_ping({}, use_tuple);
                    EXPECT_FALSE(pec);
                }
                auto [ec, n] = co_await client.async_read(buffer, use_tuple);
                if (ec) {
                    ADD_FAILURE() << ec.message();
                    break;
                }
                messages.push_back(beast::buffers_to_string(buffer.data()));
                buffer.consume(n);
            }
            co_await client.async_close(websocket::close_code::normal, use_tuple);
        },
        asio::detached);
    io.run_for(std::chrono::seconds(20));  // bounded: a fault ends the test, not the run
    EXPECT_TRUE(server_done);
    ASSERT_EQ(messages.size(), static_cast<std::size_t>(kBatches * kPerBatch));
    for (int b = 0; b < kBatches; ++b) {
        for (int i = 0; i < kPerBatch; ++i) {
            ASSERT_EQ(messages[static_cast<std::size_t>(b * kPerBatch + i)], std::to_string(b) + "." + std::to_string(i));
        }
    }
    EXPECT_GT(pongs, 0);
}

}  // namespace
}  // namespace ladderscope::relay_sim
