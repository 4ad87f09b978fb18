// Depth messages per second from a broker gateway into the order book, over
// loopback, on two roads. On both the fake gateway sends updateMktDepthL2
// rows as fast as they are read and the viewer's gateway client decodes
// them, maps them and sends them down the depth channel, where this program
// applies each to an order book (what the depth forwarder does).
//   - tunnel: the relay simulator's tunnel endpoint carries the rows over
//     QUIC and the viewer's tunnel hands them to its loopback port, where the
//     gateway client connects (the "quic-tunnel" protocol);
//   - direct: the gateway client connects straight to the fake gateway (the
//     "direct" protocol).
// Each road has a fake gateway of its own, so neither waits on the other's.
//
// A plain program, like the other loopback benchmarks. Exit status 1 means
// the messages did not all arrive on a road (or its feed never started), not
// a missed target.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "async/stop_signal.hpp"
#include "bench/run_until.hpp"
#include "book/order_book.hpp"
#include "gateway/gateway_feed.hpp"
#include "relay/tunnel_client.hpp"
#include "support/test_ca.hpp"
#include "tools/fake_gateway/fake_gateway.hpp"
#include "tools/relay_sim/relay_sim.hpp"

namespace {

using namespace ladderscope;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint64_t kUpdates = 1'000'000;
constexpr int kRows = 10;
constexpr std::uint64_t kExpected = kUpdates + 2 * kRows;  // the initial book, then the updates
// The tunnel adds two TCP hops and QUIC's encryption to every message, so
// it is held to less than the straight connection.
constexpr double kTunnelTarget = 100'000.0;
constexpr double kDirectTarget = 500'000.0;

using bench::run_until;

struct Counter {
    std::uint64_t applied = 0;
    Clock::time_point first;
    Clock::time_point last;
};

asio::awaitable<void> apply_all(Receiver<DepthOperation> depth, Counter& counter) {
    OrderBook book("BENCH");
    for (;;) {
        auto op = co_await depth.receive();
        if (!op) break;
        if (counter.applied++ == 0) counter.first = Clock::now();
        book.apply_operation(*op);
        counter.last = Clock::now();
    }
}

// A gateway that sends kUpdates depth rows after the initial book, as fast as
// the client reads them; trades and volume are rare enough not to matter.
fake_gateway::FakeGatewayConfig flooding_gateway() {
    fake_gateway::FakeGatewayConfig config;
    config.synthetic.enabled = true;
    config.synthetic.depth_rate = 0;
    config.synthetic.depth_count = kUpdates;
    config.synthetic.trade_interval = 10s;
    config.synthetic.volume_interval = 10s;
    return config;
}

// Starts the gateway feed with `args` and applies its depth until every
// message has arrived or the time is up; nothing when the feed did not start.
// The feed is stopped before returning.
std::optional<Counter> measure(asio::io_context& io, StopSignal& stop, const GatewayArgs& args) {
    std::optional<Expected<GatewayFeeds>> feeds;
    asio::co_spawn(io, start_gateway_feed(io.get_executor(), args, "BENCH", stop.watch()),
                   [&feeds](std::exception_ptr, Expected<GatewayFeeds> f) { feeds = std::move(f); });
    if (!run_until(io, [&] { return feeds.has_value(); }, 20s) || !*feeds) {
        std::fprintf(stderr, "gateway feed did not start: %s\n", feeds ? (*feeds).error().c_str() : "time-out");
        stop.stop();
        run_until(io, [] { return false; }, 200ms);
        return std::nullopt;
    }

    Counter counter;
    asio::co_spawn(io, apply_all(std::move((**feeds).depth), counter), asio::detached);
    run_until(io, [&] { return counter.applied >= kExpected; }, 120s);
    stop.stop();
    run_until(io, [] { return false; }, 200ms);
    return counter;
}

std::optional<Counter> tunnel_road() {
    const auto& pki = testing::test_pki();
    fake_gateway::FakeGateway gateway(flooding_gateway());
    gateway.start();

    relay_sim::RelaySimConfig sim_config;
    sim_config.api_key = "bench-key";
    sim_config.tls = relay_sim::TlsIdentity{pki.server_cert_pem, pki.server_key_pem};
    sim_config.tunnel = relay_sim::TunnelEndpointConfig{0, {{"ibkr", "127.0.0.1:" + std::to_string(gateway.port())}}};
    relay_sim::RelaySim sim(std::move(sim_config));
    sim.start();

    asio::io_context io{1};
    StopSignal stop(io.get_executor());
    TunnelOptions options;
    options.trust.extra_ca_file = pki.ca_file;
    options.trust.use_ssl_cert_file = false;
    auto started = start_tunnel(io.get_executor(), "127.0.0.1:0", sim.tunnel_url(), "bench-key", "ibkr", stop.watch(),
                                options);
    if (!started) {
        std::fprintf(stderr, "tunnel: %s\n", started.error().c_str());
        return std::nullopt;
    }

    GatewayArgs args;
    args.host = started->listener.local.address().to_string();
    args.port = started->listener.local.port();
    args.ibkr_rows = kRows;
    args.admission = started->listener.admission;
    auto counter = measure(io, stop, args);
    sim.stop();
    gateway.stop();
    return counter;
}

std::optional<Counter> direct_road() {
    fake_gateway::FakeGateway gateway(flooding_gateway());
    gateway.start();

    asio::io_context io{1};
    StopSignal stop(io.get_executor());
    GatewayArgs args;
    args.host = "127.0.0.1";
    args.port = gateway.port();
    args.ibkr_rows = kRows;
    auto counter = measure(io, stop, args);
    gateway.stop();
    return counter;
}

// Prints the road's figure beside its target; false when messages were lost
// or the feed never started.
bool report(const char* road, const std::optional<Counter>& counter, double target) {
    if (!counter) {
        std::printf("gateway depth %s: the feed did not start\n", road);
        return false;
    }
    if (counter->applied < kExpected) {
        std::printf("gateway depth %s: only %llu of %llu messages arrived\n", road,
                    static_cast<unsigned long long>(counter->applied), static_cast<unsigned long long>(kExpected));
        return false;
    }
    const double seconds = std::chrono::duration<double>(counter->last - counter->first).count();
    const double rate = static_cast<double>(counter->applied) / seconds;
    std::printf("gateway depth %s: %.0f messages/s applied, %.2f us/message (target %.0f: %s)\n", road, rate,
                1e6 / rate, target, rate >= target ? "met" : "missed");
    return true;
}

}  // namespace

int main() {
    std::printf("gateway_loopback_bench: %llu depth messages per road, fake gateway -> gateway client -> order book\n",
                static_cast<unsigned long long>(kExpected));
    const auto tunnel = tunnel_road();
    const bool tunnel_ok = report("through the tunnel (TCP, QUIC, TCP)", tunnel, kTunnelTarget);
    const auto direct = direct_road();
    const bool direct_ok = report("direct (TCP)", direct, kDirectTarget);
    return tunnel_ok && direct_ok ? 0 : 1;
}
