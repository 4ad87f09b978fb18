// Depth messages per second from a broker gateway into the order book, over
// loopback: the fake gateway sends updateMktDepthL2 rows as fast as they are
// read, the relay simulator's tunnel endpoint carries them over QUIC, the
// viewer's tunnel hands them to its loopback port, and the viewer's gateway
// client decodes them, maps them and sends them down the depth channel,
// where this program applies each to an order book (what the depth
// forwarder does).
//
// A plain program, like the other loopback benchmarks. Exit status 1 means
// the messages did not all arrive (or the feed never started), not a missed
// target.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>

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
constexpr double kTargetPerSecond = 100'000.0;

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

}  // namespace

int main() {
    const auto& pki = testing::test_pki();

    fake_gateway::FakeGatewayConfig gateway_config;
    gateway_config.synthetic.enabled = true;
    gateway_config.synthetic.depth_rate = 0;  // as fast as the client reads
    gateway_config.synthetic.depth_count = kUpdates;
    gateway_config.synthetic.trade_interval = 10s;
    gateway_config.synthetic.volume_interval = 10s;
    fake_gateway::FakeGateway gateway(gateway_config);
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
        return 1;
    }

    GatewayArgs args;
    args.host = started->listener.local.address().to_string();
    args.port = started->listener.local.port();
    args.ibkr_rows = kRows;
    args.admission = started->listener.admission;
    std::optional<Expected<GatewayFeeds>> feeds;
    asio::co_spawn(io, start_gateway_feed(io.get_executor(), args, "BENCH", stop.watch()),
                   [&feeds](std::exception_ptr, Expected<GatewayFeeds> f) { feeds = std::move(f); });
    if (!run_until(io, [&] { return feeds.has_value(); }, 20s) || !*feeds) {
        std::fprintf(stderr, "gateway feed did not start: %s\n", feeds ? (*feeds).error().c_str() : "time-out");
        return 1;
    }

    Counter counter;
    const std::uint64_t expected = kUpdates + 2 * kRows;  // the initial book, then the updates
    asio::co_spawn(io, apply_all(std::move((**feeds).depth), counter), asio::detached);
    const bool arrived = run_until(io, [&] { return counter.applied >= expected; }, 120s);

    std::printf("gateway_loopback_bench: %llu depth messages, fake gateway -> tunnel (TCP, QUIC, TCP) -> "
                "gateway client -> order book\n",
                static_cast<unsigned long long>(expected));
    int status = 0;
    if (arrived) {
        const double seconds = std::chrono::duration<double>(counter.last - counter.first).count();
        const double rate = static_cast<double>(counter.applied) / seconds;
        std::printf("gateway depth through the tunnel: %.0f messages/s applied, %.2f us/message (target %.0f: %s)\n",
                    rate, 1e6 / rate, kTargetPerSecond, rate >= kTargetPerSecond ? "met" : "missed");
    } else {
        std::printf("gateway depth through the tunnel: only %llu of %llu messages arrived\n",
                    static_cast<unsigned long long>(counter.applied), static_cast<unsigned long long>(expected));
        status = 1;
    }
    stop.stop();
    run_until(io, [] { return false; }, 200ms);
    sim.stop();
    gateway.stop();
    return status;
}
