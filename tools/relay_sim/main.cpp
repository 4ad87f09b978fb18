// ladderscope-relay-sim: a local relay for the demo and the benchmarks.
//
//   ladderscope-relay-sim --listen 127.0.0.1:0 --api-key demo-key --rate 200
//   ladderscope-relay-sim --listen 127.0.0.1:0 --tls-cert relay.pem --tls-key relay.key --quic-port 0
//   ladderscope-relay-sim ... --tunnel-port 0 --tunnel-service ibkr=127.0.0.1:4002
//
// prints "listening ws://127.0.0.1:PORT/api/ws/l2" (and, with --quic-port,
// "listening quic://127.0.0.1:PORT", with --tunnel-port "tunnel
// quic://127.0.0.1:PORT") once it accepts clients, and serves a
// synthetic market for every symbol a client subscribes to, until SIGINT or
// SIGTERM. SIGUSR1 pauses the market of every client, SIGUSR2 resumes it.
// With --stats-file it keeps a JSON account of what it sent there (see
// stats_file.hpp), written anew every second and at exit.
//
//   ladderscope-relay-sim --listen 127.0.0.1:0 --replay day.lsrec [--replay-pace flat]
//
// serves a recording instead: each client that subscribes gets the
// recording's market (whatever symbol it asked for), from the state the
// recorded session started from, at the recorded pace or flat out; then the
// connection stays open and quiet.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "tools/relay_sim/host_port.hpp"
#include "base/atomic_file.hpp"
#include "tools/relay_sim/relay_sim.hpp"
#include "tools/relay_sim/stats_file.hpp"
#include "tools/market_control/market_control.hpp"

namespace {

using ladderscope::relay_sim::RelaySimConfig;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Local relay simulator for Ladderscope (WebSocket endpoint /api/ws/l2, QUIC endpoint), serving a "
                 "synthetic market or a recording"};
    std::string listen = "127.0.0.1:0";
    std::string cert_file;
    std::string key_file;
    std::string api_key;
    std::string venues;
    std::string log_level = "info";
    double rate = 200.0;
    bool flood = false;
    int ping_seconds = 15;
    std::uint64_t seed = 0;
    int quic_port = -1;
    int tunnel_port = -1;
    std::vector<std::string> tunnel_services;
    double stream_share = 0.0;
    std::string stats_file;
    double flood_seconds = 0.0;
    std::string replay_file;
    std::string replay_pace = "recorded";
    app.add_option("--listen", listen, "Address to listen on, HOST:PORT (port 0: any free port)");
    app.add_option("--tls-cert", cert_file, "PEM certificate chain: serve wss instead of ws, and QUIC");
    app.add_option("--tls-key", key_file, "PEM private key of --tls-cert");
    app.add_option("--api-key", api_key, "Key that clients must give as api_key (default: accept any)");
    app.add_option("--rate", rate, "Market messages per second per client")->check(CLI::NonNegativeNumber);
    app.add_flag("--flood", flood, "Send market messages as fast as each client takes them");
    app.add_option("--venues", venues, "Comma-separated venue and market-maker codes");
    app.add_option("--ping-interval", ping_seconds, "Seconds between Ping texts (0: none)")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--quic-port", quic_port, "Also serve QUIC on this UDP port of the --listen host (0: any free port)")
        ->check(CLI::Range(0, 65535));
    app.add_option("--stream-share", stream_share, "Share of QUIC market messages sent as streams, not datagrams")
        ->check(CLI::Range(0.0, 1.0));
    app.add_option("--tunnel-port", tunnel_port, "Also serve the tunnel on this UDP port of the --listen host")
        ->check(CLI::Range(0, 65535));
    app.add_option("--tunnel-service", tunnel_services, "A tunnel service and its TCP backend, NAME=HOST:PORT");
    app.add_option("--seed", seed, "Seed of the random market (0: random)");
    app.add_option("--log-level", log_level, "trace, debug, info, warn, error or off");
    app.add_option("--stats-file", stats_file, "Keep a JSON account of what every client was sent in this file");
    app.add_option("--flood-seconds", flood_seconds, "Flood for this long after the start, then keep to --rate")
        ->check(CLI::NonNegativeNumber);
    auto* replay_option = app.add_option("--replay", replay_file,
                                         "Serve this recording (.lsrec) to every client instead of the synthetic "
                                         "market");
    auto* pace_option =
        app.add_option("--replay-pace", replay_pace,
                       "recorded: at the records' receive times; flat: as fast as each client takes them")
            ->check(CLI::IsMember({"recorded", "flat"}));
    pace_option->needs(replay_option);
    // What only the synthetic market has no meaning for a replay.
    for (const char* synthetic : {"--rate", "--flood", "--venues", "--seed", "--flood-seconds"})
        replay_option->excludes(app.get_option(synthetic));
    CLI11_PARSE(app, argc, argv);

    try {
        RelaySimConfig config;
        const auto where = ladderscope::relay_sim::parse_host_port(listen, "--listen");
        config.host = where.host;
        config.port = where.port;
        if (cert_file.empty() != key_file.empty()) throw std::runtime_error("--tls-cert and --tls-key go together");
        if (!cert_file.empty()) config.tls = ladderscope::relay_sim::TlsIdentity{read_file(cert_file), read_file(key_file)};
        if (!api_key.empty()) config.api_key = api_key;
        if (tunnel_port >= 0) {
            if (!config.tls) throw std::runtime_error("--tunnel-port needs --tls-cert and --tls-key");
            ladderscope::relay_sim::TunnelEndpointConfig tunnel;
            tunnel.port = static_cast<std::uint16_t>(tunnel_port);
            for (const auto& s : tunnel_services) {
                const auto eq = s.find('=');
                if (eq == std::string::npos) throw std::runtime_error("--tunnel-service needs NAME=HOST:PORT");
                tunnel.services[s.substr(0, eq)] = s.substr(eq + 1);
            }
            config.tunnel = std::move(tunnel);
        }
        if (quic_port >= 0) {
            if (!config.tls) throw std::runtime_error("--quic-port needs --tls-cert and --tls-key");
            config.quic =
                ladderscope::relay_sim::QuicEndpointConfig{static_cast<std::uint16_t>(quic_port), stream_share};
        }
        if (!replay_file.empty()) {
            auto loaded = ladderscope::relay_sim::load_recorded_market(replay_file);
            if (!loaded) throw std::runtime_error("--replay: " + loaded.error());
            config.replay = std::make_shared<const ladderscope::relay_sim::RecordedMarket>(std::move(*loaded));
            config.replay_pace = replay_pace == "flat" ? ladderscope::relay_sim::ReplayPace::flat
                                                       : ladderscope::relay_sim::ReplayPace::recorded;
        }
        config.market.messages_per_second = rate;
        config.market.flood = flood;
        config.market.ping_interval = std::chrono::seconds(ping_seconds);
        config.market.seed = seed;
        if (!venues.empty()) {
            config.market.venues.clear();
            std::stringstream list(venues);
            for (std::string v; std::getline(list, v, ',');)
                if (!v.empty()) config.market.venues.push_back(v);
        }
        auto logger = std::make_shared<spdlog::logger>("relay_sim", std::make_shared<spdlog::sinks::stderr_sink_mt>());
        logger->set_level(spdlog::level::from_str(log_level));
        config.logger = logger;
        if (!config.api_key) logger->warn("no --api-key given: every client is accepted");
        if (const auto& r = config.replay) {
            logger->info("replay of {}: {} ({}), {} messages, {} depth operations, {:.3f} s, pace {}",
                         r->path.string(), r->symbol, r->protocol, r->messages.size(), r->depth_operations,
                         static_cast<double>(r->last_t_ns - r->first_t_ns) / 1e9, replay_pace);
            for (const auto& w : r->warnings) logger->warn("replay of {}: {}", r->path.string(), w);
        }

        // The simulator's threads inherit this mask, so the signals reach the loop.
        const sigset_t signals = ladderscope::tools::block_market_signals();
        const bool config_has_quic = config.quic.has_value();
        const bool config_has_tunnel = config.tunnel.has_value();
        ladderscope::relay_sim::RelaySim sim(std::move(config));
        sim.start();
        std::cout << "listening " << sim.url() << std::endl;
        if (config_has_quic) std::cout << "listening " << sim.quic_url() << std::endl;
        if (config_has_tunnel) std::cout << "tunnel " << sim.tunnel_url() << std::endl;

        auto write_stats = [&] {
            if (stats_file.empty()) return;
            const auto written =
                ladderscope::replace_file_atomically(stats_file, ladderscope::relay_sim::stats_json(sim.connections()));
            if (!written) logger->warn("cannot write {}: {}", stats_file, written.error());
        };
        using ladderscope::relay_sim::MarketFlow;
        using ladderscope::tools::MarketPace;
        ladderscope::tools::run_market_control(
            signals, flood_seconds,
            {.set_pace =
                 [&](MarketPace pace) {
                     sim.set_market_flow(pace == MarketPace::paused     ? MarketFlow::paused
                                         : pace == MarketPace::flooding ? MarketFlow::flooding
                                                                        : MarketFlow::streaming);
                 },
             .on_second = write_stats,
             .note = [&](std::string_view line) { logger->info("{}", line); }});
        sim.stop();
        write_stats();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "ladderscope-relay-sim: " << e.what() << "\n";
        return 1;
    }
}
