// The tunnel against the relay simulator's tunnel endpoint, with a TCP echo
// server as the broker gateway: the real QUIC layer, TLS with the test CA,
// and TCP on both ends, over loopback.
#include <memory>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "relay/tunnel_client.hpp"
#include "support/log_capture.hpp"
#include "support/tcp_peers.hpp"
#include "support/test_ca.hpp"
#include "tools/relay_sim/relay_sim.hpp"

namespace ladderscope {
namespace {

namespace asio = boost::asio;
namespace sim = relay_sim;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr const char* kKey = "tunnel-e2e-key";

// Writes `text`, ends the sending side, and reads until the far end ends.
asio::awaitable<Expected<std::string>> exchange(std::shared_ptr<tcp::socket> socket, std::string text) {
    auto [wec, w] = co_await asio::async_write(*socket, asio::buffer(text), asio::as_tuple(asio::use_awaitable));
    if (wec) co_return make_error(wec.message());
    socket->shutdown(tcp::socket::shutdown_send);
    std::string back;
    auto [rec, r] = co_await asio::async_read(*socket, asio::dynamic_buffer(back), asio::as_tuple(asio::use_awaitable));
    if (rec != asio::error::eof) co_return make_error("read ended with " + rec.message());
    co_return back;
}

class TunnelEndToEnd : public ::testing::Test {
protected:
    TunnelEndToEnd() : backend(io.get_executor(), testing::TcpBackend::Mode::echo) {
        const auto& pki = testing::test_pki();
        sim::RelaySimConfig c;
        c.api_key = kKey;
        c.tls = sim::TlsIdentity{pki.server_cert_pem, pki.server_key_pem};
        c.tunnel = sim::TunnelEndpointConfig{0, {{"ibkr", "127.0.0.1:" + std::to_string(backend.endpoint().port())}}};
        relay_sim = std::make_unique<sim::RelaySim>(std::move(c));
        relay_sim->start();
    }
    ~TunnelEndToEnd() override {
        stop.stop();
        run_until([] { return false; }, 50ms);
        relay_sim->stop();
    }
    void start(const std::string& service = "ibkr") {
        TunnelOptions options;
        options.trust.extra_ca_file = testing::test_pki().ca_file;
        options.trust.use_ssl_cert_file = false;
        auto started = start_tunnel(io.get_executor(), "127.0.0.1:0", relay_sim->tunnel_url(), kKey, service,
                                    stop.watch(), options);
        ASSERT_TRUE(started) << started.error();
        listener = started->listener;
    }
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            io.run_one_for(10ms);
        }
        return true;
    }
    // Opens an admitted TCP connection through the tunnel and runs `text`
    // through it; the result lands in `out`.
    void round_trip(std::string text, std::optional<Expected<std::string>>& out) {
        asio::co_spawn(
            io,
            [](asio::any_io_executor ex, TunnelListener l, std::string t) -> asio::awaitable<Expected<std::string>> {
                auto socket = co_await testing::connect_admitted(ex, l.local, l.admission);
                if (!socket) co_return make_error(socket.error());
                auto shared = std::make_shared<tcp::socket>(std::move(*socket));
                auto back = co_await exchange(shared, std::move(t));
                co_return back;
            }(io.get_executor(), listener, std::move(text)),
            [&out](std::exception_ptr, Expected<std::string> r) { out = std::move(r); });
    }

    testing::LogCapture logs;
    asio::io_context io;
    testing::TcpBackend backend;
    std::unique_ptr<sim::RelaySim> relay_sim;
    StopSignal stop{io.get_executor()};
    TunnelListener listener;
};

TEST_F(TunnelEndToEnd, TwoConnectionsShareOneAuthenticatedConnectionAndEndsOfStreamPassBothWays) {
    start();
    std::optional<Expected<std::string>> first, second;
    const std::string big(300 * 1024, 'q');  // more than one read and one packet
    round_trip("hello gateway", first);
    round_trip(big, second);
    ASSERT_TRUE(run_until([&] { return first && second; })) << logs.all_text();
    ASSERT_TRUE(*first) << first->error();
    ASSERT_TRUE(*second) << second->error();
    EXPECT_EQ(**first, "hello gateway");
    EXPECT_EQ(**second, big);

    const auto records = relay_sim->connections();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].auth_line, R"({"action":"auth","api_key":"tunnel-e2e-key"})");
    EXPECT_EQ(records[0].service_lines,
              (std::vector<std::string>{R"({"service":"ibkr"})", R"({"service":"ibkr"})"}));
    EXPECT_EQ(logs.count("Tunnel authenticated with " + relay_sim->tunnel_url()), 1u);
    EXPECT_EQ(backend.bytes_received(), big.size() + 13);
}

TEST_F(TunnelEndToEnd, AConnectionTheEndpointClosedIsMadeAgainForTheNextSession) {
    sim::ConnectionScript closes;
    closes.tunnel_close_after_streams = 1;
    relay_sim->add_script(closes);
    start();
    std::optional<Expected<std::string>> first, second;
    round_trip("one", first);
    ASSERT_TRUE(run_until([&] { return first.has_value(); })) << logs.all_text();
    ASSERT_TRUE(*first) << first->error();
    // The endpoint has sent its close once the record ends; on loopback the
    // packet is then already waiting at the tunnel's socket.
    ASSERT_TRUE(relay_sim->wait_for([](const auto& r) { return !r.empty() && r[0].ended; }, 5s));
    while (io.poll() > 0) {
    }
    round_trip("two", second);
    ASSERT_TRUE(run_until([&] { return second.has_value(); })) << logs.all_text();
    ASSERT_TRUE(*second) << second->error();
    EXPECT_EQ(**second, "two");
    EXPECT_TRUE(logs.contains("Tunnel QUIC connection lost, reconnecting..."));
    EXPECT_EQ(relay_sim->connections().size(), 2u);
}

TEST_F(TunnelEndToEnd, AnUnknownServiceEndsOnlyThatConnection) {
    start("no-such-service");
    std::optional<Expected<std::string>> refused;
    round_trip("x", refused);
    ASSERT_TRUE(run_until([&] { return refused.has_value(); })) << logs.all_text();
    EXPECT_TRUE(logs.contains_fragment(
        R"(ended: Tunnel handshake failed: {"status":"error","message":"unknown service"})"))
        << logs.all_text();
    EXPECT_EQ(backend.bytes_received(), 0u);
}

}  // namespace
}  // namespace ladderscope
