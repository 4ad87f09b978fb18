// Resident memory of one QUIC connection over many one-message streams: a
// listener and a client in this process, the server opening one uni stream
// per message (a 4-byte big-endian length, a ~100-byte payload, then FIN)
// and the client reading each whole and dropping it, as the relay client
// does. Whatever the protocol keeps per finished stream shows up here as
// growth between the checkpoints.
//
// Prints max RSS (getrusage) and current RSS (/proc/self/statm) with the
// per-stream states both sides still hold at 0, a tenth, half and all of the
// streams (0, 100k, 500k and 1M by default).
//
// Usage: quic_stream_memory [--streams N]
// A plain program rather than a Google Benchmark fixture: it measures one
// long run. Exit status 1 means a failed run (lost, mangled or stalled
// messages), not a figure over some target.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <boost/endian/conversion.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/this_coro.hpp>

#include "async/stop_signal.hpp"
#include "quic/connection.hpp"
#include "quic/listener.hpp"
#include "support/test_ca.hpp"

namespace ladderscope {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPayloadBytes = 100;
const std::vector<std::string> kAlpn{"ladderscope-bench"};

struct Rss {
    long max_kib = 0;
    long current_kib = 0;
};

Rss rss_now() {
    Rss r;
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) == 0) r.max_kib = usage.ru_maxrss;  // KiB on Linux
    std::ifstream statm("/proc/self/statm");
    long size_pages = 0;
    long resident_pages = 0;
    if (statm >> size_pages >> resident_pages) r.current_kib = resident_pages * (sysconf(_SC_PAGESIZE) / 1024);
    return r;
}

// The message of stream `index`: its number in decimal, padded to the
// payload size, behind the length header.
std::string message(std::uint64_t index) {
    std::string payload = std::to_string(index);
    payload.resize(kPayloadBytes, '.');
    std::string out(4, '\0');
    const auto n = static_cast<std::uint32_t>(payload.size());
    boost::endian::store_big_u32(reinterpret_cast<unsigned char*>(out.data()), n);
    return out + payload;
}

asio::awaitable<void> send_all(quic::Connection server, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) {
        auto id = co_await server.open_uni_stream();
        if (!id) {
            std::fprintf(stderr, "open stream %llu: %s\n", static_cast<unsigned long long>(i), id.error().c_str());
            co_return;
        }
        auto sent = co_await server.write_all(*id, message(i));
        if (!sent) {
            std::fprintf(stderr, "write stream %llu: %s\n", static_cast<unsigned long long>(i), sent.error().c_str());
            co_return;
        }
        auto finished = server.finish(*id);
        if (!finished) {
            std::fprintf(stderr, "finish stream %llu: %s\n", static_cast<unsigned long long>(i),
                         finished.error().c_str());
            co_return;
        }
    }
}

void report(std::uint64_t done, const quic::Connection& client, const quic::Connection& server,
            Clock::time_point start) {
    const Rss r = rss_now();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%9llu streams  max RSS %8.1f MiB  current RSS %8.1f MiB  stream states client %zu server %zu"
                "  peer streams closed %llu  (%.1f s)\n",
                static_cast<unsigned long long>(done), static_cast<double>(r.max_kib) / 1024.0,
                static_cast<double>(r.current_kib) / 1024.0, client.stream_states(), server.stream_states(),
                static_cast<unsigned long long>(client.closed_peer_uni_streams()), seconds);
    std::fflush(stdout);
}

// Returns the number of messages read intact; anything short of `count` is
// a failed run.
asio::awaitable<std::uint64_t> run(quic::Listener* listener, std::uint64_t count) {
    const auto executor = co_await asio::this_coro::executor;
    StopSignal stop(executor);
    quic::TrustConfig trust;
    trust.extra_ca_file = testing::test_pki().ca_file;
    trust.use_ssl_cert_file = false;
    const quic::ConnectionOptions options;
    auto connected = co_await quic::connect(executor, listener->local_endpoint(), "127.0.0.1", kAlpn, trust,
                                            stop.watch(), options);
    if (!connected) {
        std::fprintf(stderr, "connect: %s\n", connected.error().c_str());
        co_return 0;
    }
    auto accepted = co_await listener->accept();
    if (!accepted) {
        std::fprintf(stderr, "accept: %s\n", accepted.error().c_str());
        co_return 0;
    }
    quic::Connection client = std::move(*connected);
    quic::Connection server = std::move(*accepted);

    std::vector<bool> seen(count);
    const std::vector<std::uint64_t> checkpoints{0, count / 10, count / 2, count};
    std::size_t next_checkpoint = 0;
    const auto start = Clock::now();
    report(0, client, server, start);
    while (next_checkpoint < checkpoints.size() && checkpoints[next_checkpoint] == 0) ++next_checkpoint;

    asio::co_spawn(executor, send_all(server, count), asio::detached);
    std::uint64_t done = 0;
    while (done < count) {
        auto id = co_await client.accept_uni_stream();
        if (!id) {
            std::fprintf(stderr, "accept stream: %s\n", id.error().c_str());
            break;
        }
        auto header = co_await client.read_exactly(*id, 4);
        if (!header) {
            std::fprintf(stderr, "read header: %s\n", header.error().c_str());
            break;
        }
        const std::uint32_t length = boost::endian::load_big_u32(reinterpret_cast<const unsigned char*>(header->data()));
        auto payload = co_await client.read_exactly(*id, length);
        client.drop_stream(*id);
        if (!payload) {
            std::fprintf(stderr, "read payload: %s\n", payload.error().c_str());
            break;
        }
        // A lost packet can let a later stream overtake an earlier one, so
        // each message is checked against its own number, and counted once.
        const std::uint64_t index = std::strtoull(payload->c_str(), nullptr, 10);
        if (index >= count || seen[index] || *payload != message(index).substr(4)) {
            std::fprintf(stderr, "stream %llu: unexpected or repeated payload\n",
                         static_cast<unsigned long long>(done));
            break;
        }
        seen[index] = true;
        ++done;
        while (next_checkpoint < checkpoints.size() && checkpoints[next_checkpoint] == done) {
            report(done, client, server, start);
            ++next_checkpoint;
        }
    }
    client.close(0, "done");
    server.close(0, "done");
    co_return done;
}

}  // namespace
}  // namespace ladderscope

int main(int argc, char** argv) {
    using namespace ladderscope;
    std::uint64_t count = 1'000'000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--streams") == 0 && i + 1 < argc) {
            count = std::strtoull(argv[++i], nullptr, 10);
        } else {
            std::fprintf(stderr, "usage: %s [--streams N]\n", argv[0]);
            return 2;
        }
    }
    if (count == 0) {
        std::fprintf(stderr, "--streams must be at least 1\n");
        return 2;
    }
    try {
        asio::io_context ctx;
        const auto& pki = testing::test_pki();
        quic::ServerConfig config;
        config.cert_pem = pki.server_cert_pem;
        config.key_pem = pki.server_key_pem;
        config.alpn = kAlpn;
        auto listener = quic::Listener::bind(ctx.get_executor(), udp::endpoint(asio::ip::make_address("127.0.0.1"), 0),
                                             std::move(config));
        if (!listener) {
            std::fprintf(stderr, "listen: %s\n", listener.error().c_str());
            return 1;
        }
        std::printf("%llu one-message uni streams (4 + %zu bytes each, then FIN) on one connection\n",
                    static_cast<unsigned long long>(count), kPayloadBytes);
        std::optional<std::uint64_t> done;
        std::exception_ptr failure;
        asio::co_spawn(ctx, run(&*listener, count), [&](std::exception_ptr e, std::uint64_t n) {
            failure = e;
            done = n;
            ctx.stop();
        });
        ctx.run();
        listener->close();
        if (failure) std::rethrow_exception(failure);
        if (!done || *done != count) {
            std::fprintf(stderr, "only %llu of %llu messages arrived intact\n",
                         static_cast<unsigned long long>(done.value_or(0)), static_cast<unsigned long long>(count));
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        return 1;
    }
}
