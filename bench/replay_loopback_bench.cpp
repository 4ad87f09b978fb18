// A recording replayed flat out: the relay simulator serves the checked-in
// fixture recording (tests/fixtures/replay-fixture.lsrec, the synthetic
// market recorded by the real client) as fast as the connection takes it,
// and the headless core (the real client, the channels and the depth
// forwarder) applies every depth operation to its book. Two roads:
// WebSocket, and QUIC with every message that fits a datagram.
//
// The recording is short (about 22,000 depth operations), so each road is
// replayed several times on fresh connections and the median run is
// reported: depth operations applied per second, from the first applied
// batch to the last. A run lasts some milliseconds only: over QUIC it
// includes the new connection's congestion window growing, so that figure
// varies from run to run far more than the WebSocket one, and is lower
// than the datagram flood's steady rate (relay_loopback_bench). Over
// WebSocket the book must end as the recording's
// (exactly as many operations as the replay holds); datagrams may be lost,
// and the figure says how many.
//
// Exit status 1 means a WebSocket run that lost or gained operations (or a
// run that never got going); 2 a bad command line.
//
// Usage: replay_loopback_bench [ws] [quic]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "bench/headless_core.hpp"
#include "contract/ui_records.hpp"
#include "support/test_ca.hpp"
#include "tools/relay_sim/recorded_market.hpp"
#include "tools/relay_sim/relay_sim.hpp"

namespace ladderscope {
namespace {

namespace asio = boost::asio;
namespace rs = relay_sim;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRuns = 9;
constexpr const char* kSymbol = "REPLAY";
const std::filesystem::path kFixture = std::filesystem::path(LADDERSCOPE_FIXTURES_DIR) / "replay-fixture.lsrec";

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Counts nothing: the payloads are dropped unread.
class NullEmitter final : public EventEmitter {
public:
    void emit(std::string_view, std::string) noexcept override {}
};

enum class Road { ws, quic };

const char* name_of(Road road) { return road == Road::ws ? "WebSocket" : "QUIC datagrams"; }

struct RunFigures {
    double applied_per_second = 0.0;
    std::uint64_t applied = 0;  // at the end of the run
    std::uint64_t missed = 0;   // by the client's sequence check
};

std::optional<RunFigures> replay_once(Road road, const std::shared_ptr<const rs::RecordedMarket>& market) {
    rs::RelaySimConfig config;
    config.replay = market;
    config.replay_pace = rs::ReplayPace::flat;
    if (road == Road::quic) {
        const auto& pki = testing::test_pki();
        config.tls = rs::TlsIdentity{pki.server_cert_pem, pki.server_key_pem};
        config.quic = rs::QuicEndpointConfig{0, 0.0};
    }
    rs::RelaySim sim(std::move(config));
    sim.start();

    NullEmitter emitter;
    bench::HeadlessCore core(bench::relay_settings(road == Road::ws, sim), emitter);
    auto& io = core.io;
    auto& state = core.state;
    auto& started = core.started;
    core.connect(kSymbol);
    auto disconnect = [&] {
        core.disconnect(100ms);
        sim.stop();
    };

    // Every change of the applied count is stamped as it is seen; the run
    // ends with the whole recording applied, or once the replay has ended
    // and nothing more came for a while (datagrams lost).
    const std::uint64_t total = market->depth_operations;
    std::uint64_t first_count = 0;
    std::uint64_t count = 0;
    Clock::time_point first_at;
    Clock::time_point last_at;
    auto replay_ended = [&] {
        const auto records = sim.connections();
        return !records.empty() && records.back().replay_ended;
    };
    const auto deadline = Clock::now() + 20s;
    bool done = false;
    while (!done && Clock::now() < deadline) {
        io.restart();
        io.run_one_for(10ms);
        const auto now_count = state.book.update_count();
        const auto now = Clock::now();
        if (now_count != count) {
            if (count == 0) {
                first_count = now_count;
                first_at = now;
            }
            count = now_count;
            last_at = now;
        }
        done = count >= total || (count > 0 && now - last_at > 300ms && replay_ended());
    }
    const bool ok = started && *started && count > first_count;
    RunFigures f;
    f.applied = count;
    f.missed = state.feed_health ? state.feed_health->missed : 0;
    if (ok) f.applied_per_second = static_cast<double>(count - first_count) / seconds(last_at - first_at);
    disconnect();
    if (!ok) {
        std::fprintf(stderr, "%s: the replay did not get going%s%s\n", name_of(road),
                     started && !*started ? ": " : "", started && !*started ? started->error().c_str() : "");
        return std::nullopt;
    }
    return f;
}

// Runs the road kRuns times and prints the median; false when a WebSocket
// run did not apply exactly the recording's operations.
bool measure(Road road, const std::shared_ptr<const rs::RecordedMarket>& market) {
    std::vector<RunFigures> runs;
    for (int i = 0; i < kRuns; ++i) {
        auto f = replay_once(road, market);
        if (!f) return false;
        runs.push_back(*f);
    }
    std::vector<double> rates;
    for (const auto& r : runs) rates.push_back(r.applied_per_second);
    std::sort(rates.begin(), rates.end());
    std::printf("\n%s, replay flat out, %d runs: %.0f depth ops applied/s (median; min %.0f, max %.0f)\n",
                name_of(road), kRuns, rates[rates.size() / 2], rates.front(), rates.back());
    const std::uint64_t total = market->depth_operations;
    std::uint64_t short_runs = 0;
    std::uint64_t lost = 0;
    std::uint64_t missed = 0;
    for (const auto& r : runs) {
        if (r.applied != total) ++short_runs;
        lost += total > r.applied ? total - r.applied : 0;
        missed += r.missed;
    }
    if (road == Road::quic) {
        std::printf("  lost %llu of %llu depth ops over the runs (%.3f%%), %llu messages missed by sequence\n",
                    static_cast<unsigned long long>(lost), static_cast<unsigned long long>(total * kRuns),
                    100.0 * static_cast<double>(lost) / static_cast<double>(total * kRuns),
                    static_cast<unsigned long long>(missed));
        return true;
    }
    std::printf("  every run applied the recording's %llu depth ops: %s\n", static_cast<unsigned long long>(total),
                short_runs == 0 ? "yes" : "MISMATCH");
    return short_runs == 0;
}

}  // namespace
}  // namespace ladderscope

int main(int argc, char** argv) {
    using namespace ladderscope;
    std::vector<Road> chosen;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "ws") chosen.push_back(Road::ws);
        else if (arg == "quic") chosen.push_back(Road::quic);
        else {
            std::fprintf(stderr, "usage: %s [ws] [quic]\n", argv[0]);
            return 2;
        }
    }
    if (chosen.empty()) chosen = {Road::ws, Road::quic};
    testing::trust_test_ca();

    auto loaded = rs::load_recorded_market(kFixture);
    if (!loaded) {
        std::fprintf(stderr, "replay_loopback_bench: %s\n", loaded.error().c_str());
        return 1;
    }
    const auto market = std::make_shared<const rs::RecordedMarket>(std::move(*loaded));
    std::printf("replay_loopback_bench: %s (%zu messages, %llu depth ops, %.1f s recorded) replayed flat out over "
                "loopback\n",
                kFixture.filename().string().c_str(), market->messages.size(),
                static_cast<unsigned long long>(market->depth_operations),
                static_cast<double>(market->last_t_ns - market->first_t_ns) / 1e9);
    bool sound = true;
    for (const auto road : chosen) sound = measure(road, market) && sound;
    return sound ? 0 : 1;
}
