// Sustained throughput of the relay roads over loopback: the relay simulator
// floods one symbol as fast as the connection takes it, and the headless core
// (the real client, the channels and the depth forwarder) applies every depth
// operation to its book while pacing "depth-update" at its 100 ms tick. Three
// roads in one run: WebSocket, QUIC with every message a datagram, and QUIC
// with every message a stream of its own.
//
// Reports depth operations applied per second, the "depth-update" cadence and
// its gaps, the core thread's CPU time per message, and what was lost: on the
// reliable roads (WebSocket, QUIC streams) the book must apply exactly as
// many operations as the simulator wrote; datagrams may be lost, and the
// figure says how many (the missed count of the sequence-gap warnings beside
// the difference of written and applied). The simulator's own send rate into
// a client that only counts WebSocket frames is measured first, as the
// ceiling of that road.
//
// A plain program rather than a Google Benchmark fixture: it measures long
// runs, not repeated short iterations. Exit status 1 means lost or extra
// operations on a reliable road (or a run that never got going), not a
// missed target; 2 a bad command line.
//
// Two more roads are the QUIC datagram and the WebSocket floods again with
// the session being recorded (the real FileFeedRecorder on the AppState,
// writing a file under the build tree): what recording costs at the flood
// rate, against the plain road, and the file's size per million depth
// operations.
//
// Two roads at a trader's rate rather than a flood (the simulator's market
// at kTraderRate messages a second, over WebSocket and over QUIC
// datagrams): what the core thread spends per message when it wakes for
// nearly every one, which is where applying depth as it arrives costs most.
//
// Usage: relay_loopback_bench [ws] [quic-datagrams] [quic-streams] [quic-datagrams-recorded] [ws-recorded]
//        [ws-trader] [quic-trader]
// (the roads to measure; all seven when none is named).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <spdlog/sinks/base_sink.h>
#include <sys/resource.h>

#include "bench/headless_core.hpp"
#include "bench/run_until.hpp"
#include "base/logging.hpp"
#include "contract/app_context.hpp"
#include "contract/credential_store.hpp"
#include "contract/ui_records.hpp"
#include "record/file_feed_recorder.hpp"
#include "support/test_ca.hpp"
#include "tools/relay_sim/relay_sim.hpp"

namespace ladderscope {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace rs = relay_sim;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kWarmUp = 1s;
constexpr auto kWindow = 5s;
constexpr auto kSimAloneWindow = 3s;
constexpr double kTargetPerSecond = 500'000.0;
constexpr double kQuicTargetPerSecond = 200'000.0;
// A trader's rate: hundreds of messages a second.
constexpr double kTraderRate = 500.0;
// What recording may cost the datagram road's applied rate, at most.
constexpr double kRecordingCostTarget = 0.10;
constexpr const char* kSymbol = "BENCH";

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Counts events and stamps each "depth-update"; payloads are dropped unread,
// so the bench adds no serialisation or storage of its own.
class CadenceEmitter final : public EventEmitter {
public:
    void emit(std::string_view event, std::string) noexcept override {
        if (event != event::depth_update) {
            ++other_events;
            return;
        }
        ++depth_updates;
        if (recording_ && stamps.size() < stamps.capacity()) stamps.push_back(Clock::now());
    }

    // Stamps are kept only between start and stop, in room reserved up front.
    void start_recording() {
        stamps.clear();
        stamps.reserve(4096);
        recording_ = true;
    }
    void stop_recording() { recording_ = false; }

    std::uint64_t depth_updates = 0;
    std::uint64_t other_events = 0;
    std::vector<Clock::time_point> stamps;

private:
    bool recording_ = false;
};

using bench::run_until;

void run_for(asio::io_context& io, Clock::duration d) {
    io.restart();
    io.run_for(d);
}

bool all_paused(const std::vector<rs::ConnectionRecord>& records) {
    return std::all_of(records.begin(), records.end(),
                       [](const rs::ConnectionRecord& r) { return !r.upgraded || r.ended || r.market_paused; });
}

std::uint64_t depth_ops_sent(const std::vector<rs::ConnectionRecord>& records) {
    std::uint64_t sum = 0;
    for (const auto& r : records) sum += r.depth_ops_sent;
    return sum;
}

rs::RelaySimConfig flood_config() {
    rs::RelaySimConfig config;
    config.market.flood = true;
    config.market.seed = 20240611;
    return config;
}

// ---- The simulator alone: a client that reads frames and counts them. ----

struct SimAloneFigures {
    double frames_per_second = 0.0;
    double depth_ops_per_frame = 0.0;
};

asio::awaitable<void> count_frames(std::uint16_t port, std::uint64_t& frames, bool& failed) {
    beast::websocket::stream<beast::tcp_stream> ws(co_await asio::this_coro::executor);
    const asio::ip::tcp::endpoint relay(asio::ip::make_address("127.0.0.1"), port);
    auto [cec] = co_await beast::get_lowest_layer(ws).async_connect(relay, asio::as_tuple(asio::use_awaitable));
    if (cec) {
        failed = true;
        co_return;
    }
    auto [hec] = co_await ws.async_handshake("127.0.0.1:" + std::to_string(port), rs::kWsPath,
                                             asio::as_tuple(asio::use_awaitable));
    if (hec) {
        failed = true;
        co_return;
    }
    const std::string subscribe = std::string(R"({"action":"subscribe","symbol":")") + kSymbol + "\"}";
    co_await ws.async_write(asio::buffer(subscribe), asio::as_tuple(asio::use_awaitable));

    // The frames are counted straight from the socket, in large reads: one
    // WebSocket read per frame would make this client, not the simulator,
    // the limit. Nothing has come before the subscription, so Beast holds no
    // byte of the stream. Server frames are unmasked (RFC 6455 section 5.2).
    auto& socket = beast::get_lowest_layer(ws).socket();
    std::vector<std::uint8_t> bytes(64 * 1024);
    std::size_t waiting = 0;       // unread bytes at the front of `bytes`
    std::uint64_t payload_left = 0;  // of the frame being skipped
    for (;;) {
        auto [ec, n] = co_await socket.async_read_some(asio::buffer(bytes.data() + waiting, bytes.size() - waiting),
                                                       asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        waiting += n;
        std::size_t at = 0;
        for (;;) {
            if (payload_left > 0) {
                const auto skipped = static_cast<std::size_t>(std::min<std::uint64_t>(payload_left, waiting - at));
                payload_left -= skipped;
                at += skipped;
                if (payload_left > 0) break;
            }
            const std::uint8_t* head = bytes.data() + at;
            const std::size_t left = waiting - at;
            if (left < 2) break;
            const std::uint8_t short_length = head[1] & 0x7f;
            const std::size_t length_bytes = short_length == 126 ? 2 : short_length == 127 ? 8 : 0;
            if (left < 2 + length_bytes) break;
            payload_left = short_length;
            if (length_bytes > 0) {
                payload_left = 0;
                for (std::size_t i = 0; i < length_bytes; ++i) payload_left = (payload_left << 8) | head[2 + i];
            }
            if ((head[0] & 0x0f) == 0x2) ++frames;
            at += 2 + length_bytes;
        }
        std::memmove(bytes.data(), bytes.data() + at, waiting - at);
        waiting -= at;
    }
}

std::optional<SimAloneFigures> measure_simulator_alone() {
    rs::RelaySim sim(flood_config());
    sim.start();
    asio::io_context io{1};
    std::uint64_t frames = 0;
    bool failed = false;
    asio::co_spawn(io, count_frames(sim.port(), frames, failed), [](std::exception_ptr) {});

    run_for(io, kWarmUp);
    const auto t0 = Clock::now();
    const auto f0 = frames;
    run_for(io, kSimAloneWindow);
    const double elapsed = seconds(Clock::now() - t0);
    const auto window_frames = frames - f0;

    // Pause, drain what is in flight, then relate frames to depth operations.
    sim.set_market_flow(rs::MarketFlow::paused);
    const bool paused = run_until(io, [&] { return all_paused(sim.connections()); }, 5s);
    run_for(io, 300ms);
    const auto sent = depth_ops_sent(sim.connections());
    sim.stop();
    if (failed || !paused || frames == 0) return std::nullopt;
    return SimAloneFigures{static_cast<double>(window_frames) / elapsed,
                           static_cast<double>(sent) / static_cast<double>(frames)};
}

// ---- The whole road: simulator -> client -> channel -> book. ----

enum class Road { ws, quic_datagrams, quic_streams, quic_datagrams_recorded, ws_recorded, ws_trader, quic_trader };

const char* name_of(Road road) {
    switch (road) {
        case Road::ws: return "WebSocket";
        case Road::quic_datagrams: return "QUIC datagrams";
        case Road::quic_streams: return "QUIC streams";
        case Road::quic_datagrams_recorded: return "QUIC datagrams, recorded";
        case Road::ws_recorded: return "WebSocket, recorded";
        case Road::ws_trader: return "WebSocket at a trader's rate";
        case Road::quic_trader: return "QUIC datagrams at a trader's rate";
    }
    return "";
}

bool datagrams(Road road) {
    return road == Road::quic_datagrams || road == Road::quic_datagrams_recorded || road == Road::quic_trader;
}
bool websocket(Road road) { return road == Road::ws || road == Road::ws_recorded || road == Road::ws_trader; }
bool trader(Road road) { return road == Road::ws_trader || road == Road::quic_trader; }
bool recorded(Road road) { return road == Road::quic_datagrams_recorded || road == Road::ws_recorded; }

// Where the recorded road writes its recording.
std::filesystem::path recording_path() {
    return std::filesystem::path(LADDERSCOPE_BENCH_OUTPUT_DIR) / "relay_loopback_bench.lsrec";
}

// Sums the missed counts of the clients' sequence-gap warnings and keeps the
// first few other warnings and errors; nothing goes to standard output.
class GapCounter final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::uint64_t missed() {
        std::lock_guard lock(mutex_);
        return missed_;
    }
    std::vector<std::string> problems() {
        std::lock_guard lock(mutex_);
        return problems_;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        const std::string_view text(msg.payload.data(), msg.payload.size());
        if (const auto at = text.find("seq gap: "); at != std::string_view::npos) {
            missed_ += std::strtoull(std::string(text.substr(at + 9, 24)).c_str(), nullptr, 10);
        } else if (msg.level >= spdlog::level::warn && problems_.size() < 5) {
            problems_.emplace_back(text);
        }
    }
    void flush_() override {}

private:
    std::uint64_t missed_ = 0;
    std::vector<std::string> problems_;
};

double thread_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct CoreFigures {
    double window_seconds = 0.0;
    std::uint64_t applied_in_window = 0;
    std::uint64_t updates_in_window = 0;
    double min_gap_ms = 0.0;
    double max_gap_ms = 0.0;
    double core_cpu_seconds = 0.0;  // the core thread's, over the window
    std::uint64_t other_events = 0;
    std::uint64_t final_update_count = 0;
    std::uint64_t sim_depth_ops_sent = 0;
    std::uint64_t missed_by_seq = 0;
    std::size_t connections = 0;
    bool drained = false;
    std::vector<std::string> problems;
    // The recorded road: records kept and lost by the recorder, the size of
    // the file at its close, and its first failure.
    std::optional<FeedRecorder::Counts> recorded;
    std::uintmax_t recording_bytes = 0;
    std::optional<std::string> recording_error;
};

rs::RelaySimConfig road_config(Road road) {
    auto config = flood_config();
    if (trader(road)) {
        config.market.flood = false;
        config.market.messages_per_second = kTraderRate;
    }
    if (websocket(road)) return config;
    const auto& pki = testing::test_pki();
    config.tls = rs::TlsIdentity{pki.server_cert_pem, pki.server_key_pem};
    config.quic = rs::QuicEndpointConfig{0, road == Road::quic_streams ? 1.0 : 0.0};
    return config;
}

std::optional<CoreFigures> measure_core(Road road) {
    rs::RelaySim sim(road_config(road));
    sim.start();
    auto gaps = std::make_shared<GapCounter>();
    log::add_sink(gaps);

    CadenceEmitter emitter;
    bench::HeadlessCore core(bench::relay_settings(websocket(road), sim), emitter);
    auto& io = core.io;
    auto& state = core.state;
    auto& started = core.started;
    core.connect(kSymbol);
    auto disconnect = [&] {
        core.disconnect(200ms);
        sim.stop();
        log::remove_sink(gaps);
    };
    // The recorded road records the session from its start, as the Rec
    // button would; the recorder's writer thread does the file's work.
    std::shared_ptr<FeedRecorder> recorder;
    if (recorded(road) && run_until(io, [&] { return started.has_value(); }, 5s) && *started) {
        auto opened =
            open_file_recording(RecordingStart{recording_path(), kSymbol, websocket(road) ? "ws" : "quic", 10});
        if (!opened) {
            std::fprintf(stderr, "%s: %s\n", name_of(road), opened.error().c_str());
            disconnect();
            return std::nullopt;
        }
        recorder = *opened;
        recorder->note_start(state);
        state.recorder = recorder;
    }
    if (!run_until(io, [&] { return started && state.book.update_count() > 0; }, 5s) || !*started) {
        std::fprintf(stderr, "%s: the core did not start streaming%s%s\n", name_of(road),
                     started && !*started ? ": " : "", started && !*started ? started->error().c_str() : "");
        for (const auto& p : gaps->problems()) std::fprintf(stderr, "  %s\n", p.c_str());
        disconnect();
        return std::nullopt;
    }

    run_for(io, kWarmUp);
    CoreFigures f;
    const auto u0 = state.book.update_count();
    const auto e0 = emitter.depth_updates;
    const auto o0 = emitter.other_events;
    const auto c0 = thread_cpu_seconds();
    emitter.start_recording();
    const auto t0 = Clock::now();
    run_for(io, kWindow);
    f.window_seconds = seconds(Clock::now() - t0);
    f.core_cpu_seconds = thread_cpu_seconds() - c0;
    emitter.stop_recording();
    f.applied_in_window = state.book.update_count() - u0;
    f.updates_in_window = emitter.depth_updates - e0;
    f.other_events = emitter.other_events - o0;
    const auto& stamps = emitter.stamps;
    if (stamps.size() >= 2) {
        auto min_gap = Clock::duration::max();
        auto max_gap = Clock::duration::zero();
        for (std::size_t i = 1; i < stamps.size(); ++i) {
            min_gap = std::min(min_gap, stamps[i] - stamps[i - 1]);
            max_gap = std::max(max_gap, stamps[i] - stamps[i - 1]);
        }
        f.min_gap_ms = millis(min_gap);
        f.max_gap_ms = millis(max_gap);
    }

    // Stop the stream, let the core take everything in flight, then compare:
    // on a reliable road the count stops at the simulator's figure, and stays
    // there; over datagrams it stops short by what was lost.
    sim.set_market_flow(rs::MarketFlow::paused);
    const bool paused = run_until(io, [&] { return all_paused(sim.connections()); }, 5s);
    const auto records = sim.connections();
    f.sim_depth_ops_sent = depth_ops_sent(records);
    f.connections = records.size();
    const auto drain_limit = datagrams(road) ? 2s : 10s;
    f.drained = paused && run_until(io, [&] { return state.book.update_count() >= f.sim_depth_ops_sent; }, drain_limit);
    run_for(io, 300ms);
    f.final_update_count = state.book.update_count();
    f.missed_by_seq = gaps->missed();
    f.problems = gaps->problems();

    if (recorder) {
        // Off the session first, so that nothing notes while the file closes.
        state.recorder = nullptr;
        const auto finished = recorder->finish();
        f.recorded = recorder->counts();
        if (!finished) f.recording_error = finished.error();
        std::error_code ec;
        f.recording_bytes = std::filesystem::file_size(recording_path(), ec);
    }
    disconnect();
    return f;
}

// Prints one road's figures; false when a reliable road lost or gained.
// `sim_alone_per_second` (depth ops/s, 0 when unknown) is the WebSocket
// road's ceiling.
bool report(Road road, const CoreFigures& f, double target_per_second, double sim_alone_per_second) {
    const double applied_per_second = static_cast<double>(f.applied_in_window) / f.window_seconds;
    std::printf("\n%s, core over %.2f s: %.0f depth ops applied/s (target %.0f: %s)\n", name_of(road),
                f.window_seconds, applied_per_second, target_per_second,
                applied_per_second >= target_per_second ? "met" : "missed");
    if (road == Road::ws && sim_alone_per_second > 0.0) {
        std::printf("  %.2f of the simulator alone\n", applied_per_second / sim_alone_per_second);
    }
    std::printf("  depth-update: %.2f/s (%llu events), gap min %.1f ms, max %.1f ms\n",
                static_cast<double>(f.updates_in_window) / f.window_seconds,
                static_cast<unsigned long long>(f.updates_in_window), f.min_gap_ms, f.max_gap_ms);
    std::printf("  core thread CPU: %.0f%% of one core, %.2f us per depth op applied\n",
                100.0 * f.core_cpu_seconds / f.window_seconds,
                f.applied_in_window ? 1e6 * f.core_cpu_seconds / static_cast<double>(f.applied_in_window) : 0.0);
    std::printf("  other events: %.0f/s\n", static_cast<double>(f.other_events) / f.window_seconds);
    for (const auto& p : f.problems) std::printf("  logged: %s\n", p.c_str());

    if (f.recorded) {
        std::printf("  recording: %llu records kept, %llu lost, %.1f MB written to %s: %.2f MB per million depth ops%s%s\n",
                    static_cast<unsigned long long>(f.recorded->kept),
                    static_cast<unsigned long long>(f.recorded->lost), static_cast<double>(f.recording_bytes) / 1e6,
                    recording_path().string().c_str(),
                    f.final_update_count ? static_cast<double>(f.recording_bytes) / 1e6 /
                                               (static_cast<double>(f.final_update_count) / 1e6)
                                         : 0.0,
                    f.recording_error ? ", failed: " : "", f.recording_error ? f.recording_error->c_str() : "");
    }
    const auto lost = f.sim_depth_ops_sent > f.final_update_count ? f.sim_depth_ops_sent - f.final_update_count : 0;
    if (datagrams(road)) {
        std::printf("  after pause: book applied %llu, simulator sent %llu: %llu lost (%.3f%%), "
                    "%llu missed by sequence\n",
                    static_cast<unsigned long long>(f.final_update_count),
                    static_cast<unsigned long long>(f.sim_depth_ops_sent), static_cast<unsigned long long>(lost),
                    f.sim_depth_ops_sent ? 100.0 * static_cast<double>(lost) / static_cast<double>(f.sim_depth_ops_sent)
                                         : 0.0,
                    static_cast<unsigned long long>(f.missed_by_seq));
        return f.connections == 1 && f.final_update_count <= f.sim_depth_ops_sent && !f.recording_error &&
               (!f.recorded || f.recorded->lost == 0);
    }
    const bool exact = f.drained && f.final_update_count == f.sim_depth_ops_sent;
    std::printf("  after pause: book applied %llu, simulator sent %llu over %zu connection(s): %s\n",
                static_cast<unsigned long long>(f.final_update_count),
                static_cast<unsigned long long>(f.sim_depth_ops_sent), f.connections,
                exact ? "nothing dropped" : "MISMATCH");
    return exact && f.connections == 1 && !f.recording_error && (!f.recorded || f.recorded->lost == 0);
}

}  // namespace
}  // namespace ladderscope

int main(int argc, char** argv) {
    using namespace ladderscope;
    const std::pair<Road, const char*> road_names[] = {
        {Road::ws, "ws"},
        {Road::quic_datagrams, "quic-datagrams"},
        {Road::quic_streams, "quic-streams"},
        {Road::quic_datagrams_recorded, "quic-datagrams-recorded"},
        {Road::ws_recorded, "ws-recorded"},
        {Road::ws_trader, "ws-trader"},
        {Road::quic_trader, "quic-trader"}};
    std::vector<Road> chosen;
    for (int i = 1; i < argc; ++i) {
        const auto named = std::find_if(std::begin(road_names), std::end(road_names),
                                        [&](const auto& r) { return std::string_view(argv[i]) == r.second; });
        if (named == std::end(road_names)) {
            std::fprintf(stderr,
                         "usage: %s [ws] [quic-datagrams] [quic-streams] [quic-datagrams-recorded] [ws-recorded] "
                         "[ws-trader] [quic-trader]\n",
                         argv[0]);
            return 2;
        }
        chosen.push_back(named->first);
    }
    auto measured = [&](Road road) { return chosen.empty() || std::ranges::find(chosen, road) != chosen.end(); };

    // Logs go to the gap counter only: a flood of warnings on standard output
    // would cost more than the road measured.
    testing::trust_test_ca();

    std::printf("relay_loopback_bench: relay simulator flooding %s over loopback, warm-up %.0f s, window %.0f s\n",
                kSymbol, seconds(kWarmUp), seconds(kWindow));

    double sim_alone_per_second = 0.0;
    if (const auto sim = measure_simulator_alone()) {
        sim_alone_per_second = sim->frames_per_second * sim->depth_ops_per_frame;
        std::printf("WebSocket simulator alone (frame-counting client, %.0f s): %.0f messages/s = %.0f depth ops/s\n",
                    seconds(kSimAloneWindow), sim->frames_per_second,
                    sim->frames_per_second * sim->depth_ops_per_frame);
    } else {
        std::printf("WebSocket simulator alone: no figures (the counting client did not run)\n");
    }

    bool sound = true;
    const std::pair<Road, double> roads[] = {{Road::ws, kTargetPerSecond},
                                             {Road::quic_datagrams, kQuicTargetPerSecond},
                                             {Road::quic_streams, 0.0},
                                             {Road::quic_datagrams_recorded, kQuicTargetPerSecond},
                                             {Road::ws_recorded, kTargetPerSecond},
                                             {Road::ws_trader, 0.0},
                                             {Road::quic_trader, 0.0}};
    // The plain roads' applied rates and core CPU seconds per depth op, for
    // the recorded roads to be measured against.
    std::map<Road, std::pair<double, double>> plain;
    for (const auto& [road, target] : roads) {
        if (!measured(road)) continue;
        const auto figures = measure_core(road);
        if (!figures) {
            sound = false;
            continue;
        }
        sound = report(road, *figures, target, sim_alone_per_second) && sound;
        const double applied = static_cast<double>(figures->applied_in_window) / figures->window_seconds;
        const double cpu_per_op =
            figures->applied_in_window ? figures->core_cpu_seconds / static_cast<double>(figures->applied_in_window)
                                       : 0.0;
        if (!recorded(road)) plain[road] = {applied, cpu_per_op};
        const auto base = plain.find(road == Road::ws_recorded ? Road::ws : Road::quic_datagrams);
        if (recorded(road) && base != plain.end() && base->second.first > 0) {
            const auto [plain_rate, plain_cpu] = base->second;
            const double cost = 1.0 - applied / plain_rate;
            std::printf("  recording costs %.1f%% of the plain %s road's applied rate (target at most %.0f%%: %s)\n",
                        100.0 * cost, name_of(base->first), 100.0 * kRecordingCostTarget,
                        cost <= kRecordingCostTarget ? "met" : "missed");
            // The rate shows the cost only while the core thread is the limit;
            // its CPU time per operation shows it always.
            if (plain_cpu > 0) {
                std::printf("  and %+.3f us (%+.0f%%) of the core thread's CPU per depth op applied\n",
                            1e6 * (cpu_per_op - plain_cpu), 100.0 * (cpu_per_op / plain_cpu - 1.0));
            }
        }
    }
    return sound ? 0 : 1;
}
