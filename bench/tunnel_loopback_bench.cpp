// Bytes per second through the QUIC tunnel over loopback: a TCP source
// writes into the tunnel's local port, the tunnel carries the bytes over its
// QUIC connection to the relay simulator's tunnel endpoint, and that writes
// them to a TCP sink (TCP in, QUIC, TCP out). The same source and sink
// connected directly give the plain TCP figure of the same run beside it.
//
// A plain program, like the other loopback benchmarks. Exit status 1 means
// the bytes did not all arrive (or the tunnel never got going), not a missed
// target.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "async/stop_signal.hpp"
#include "bench/run_until.hpp"
#include "relay/tunnel_client.hpp"
#include "support/tcp_peers.hpp"
#include "support/test_ca.hpp"
#include "tools/relay_sim/relay_sim.hpp"

namespace ladderscope {
namespace {

namespace asio = boost::asio;
namespace rs = relay_sim;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint64_t kBytes = 512ull << 20;
constexpr double kTargetBytesPerSecond = 100e6;

// Writes `total` bytes in large writes, then ends the sending side.
asio::awaitable<bool> pour(tcp::socket& socket, std::uint64_t total) {
    const std::string chunk(1 << 20, 'x');
    for (std::uint64_t sent = 0; sent < total;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), total - sent));
        auto [ec, w] = co_await asio::async_write(socket, asio::buffer(chunk.data(), n),
                                                  asio::as_tuple(asio::use_awaitable));
        if (ec) co_return false;
        sent += w;
    }
    socket.shutdown(tcp::socket::shutdown_send);
    co_return true;
}

using bench::run_until;

// Seconds until the sink holds `total` more bytes, the source writing into
// a connection that `open` makes; nothing when they never all arrive.
std::optional<double> measure(asio::io_context& io, testing::TcpBackend& sink,
                              std::function<asio::awaitable<Expected<tcp::socket>>()> open) {
    const auto before = sink.bytes_received();
    std::optional<bool> poured;
    const auto t0 = Clock::now();
    asio::co_spawn(
        io,
        [](std::function<asio::awaitable<Expected<tcp::socket>>()> make) -> asio::awaitable<bool> {
            auto socket = co_await make();
            if (!socket) {
                std::fprintf(stderr, "no connection: %s\n", socket.error().c_str());
                co_return false;
            }
            tcp::socket s = std::move(*socket);
            const bool done = co_await pour(s, kBytes);
            co_return done;
        }(std::move(open)),
        [&poured](std::exception_ptr, bool ok) { poured = ok; });
    const bool arrived = run_until(
        io, [&] { return sink.bytes_received() - before >= kBytes || (poured && !*poured); }, 120s);
    if (!arrived || (poured && !*poured)) return std::nullopt;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace
}  // namespace ladderscope

int main() {
    using namespace ladderscope;
    namespace asio = boost::asio;
    const auto& pki = testing::test_pki();

    asio::io_context io{1};
    testing::TcpBackend sink(io.get_executor(), testing::TcpBackend::Mode::sink);
    rs::RelaySimConfig config;
    config.api_key = "bench-key";
    config.tls = rs::TlsIdentity{pki.server_cert_pem, pki.server_key_pem};
    config.tunnel = rs::TunnelEndpointConfig{0, {{"sink", "127.0.0.1:" + std::to_string(sink.endpoint().port())}}};
    rs::RelaySim sim(std::move(config));
    sim.start();

    StopSignal stop(io.get_executor());
    TunnelOptions options;
    options.trust.extra_ca_file = pki.ca_file;
    options.trust.use_ssl_cert_file = false;
    auto started = start_tunnel(io.get_executor(), "127.0.0.1:0", sim.tunnel_url(), "bench-key", "sink",
                                stop.watch(), options);
    if (!started) {
        std::fprintf(stderr, "tunnel: %s\n", started.error().c_str());
        return 1;
    }
    const TunnelListener listener = started->listener;
    const auto executor = io.get_executor();

    std::printf("tunnel_loopback_bench: %llu MiB from a TCP source to a TCP sink over loopback\n",
                static_cast<unsigned long long>(kBytes >> 20));
    const auto to_sink = sink.endpoint();
    const auto direct = measure(io, sink, [executor, to_sink]() -> asio::awaitable<Expected<tcp::socket>> {
        tcp::socket socket(executor);
        auto [ec] = co_await socket.async_connect(to_sink, asio::as_tuple(asio::use_awaitable));
        if (ec) co_return make_error(ec.message());
        co_return std::move(socket);
    });
    const auto tunnel = measure(io, sink, [executor, listener]() {
        return testing::connect_admitted(executor, listener.local, listener.admission);
    });

    if (direct) std::printf("direct TCP: %.0f MB/s\n", static_cast<double>(kBytes) / *direct / 1e6);
    else std::printf("direct TCP: the bytes did not all arrive\n");
    if (tunnel) {
        const double rate = static_cast<double>(kBytes) / *tunnel;
        std::printf("through the tunnel (TCP, QUIC, TCP): %.0f MB/s (target %.0f: %s)\n", rate / 1e6,
                    kTargetBytesPerSecond / 1e6, rate >= kTargetBytesPerSecond ? "met" : "missed");
    } else {
        std::printf("through the tunnel: the bytes did not all arrive\n");
    }
    stop.stop();
    run_until(io, [] { return false; }, 100ms);
    sim.stop();
    return direct && tunnel ? 0 : 1;
}
