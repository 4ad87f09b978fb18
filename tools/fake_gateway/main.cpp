// ladderscope-fake-gateway: a local stand-in for an IBKR TWS / IB Gateway,
// for the demo, the benchmark and the test against an independent client.
//
//   ladderscope-fake-gateway --listen-port 0 --depth-rate 50
//   ladderscope-fake-gateway --listen-port 0 --ids-in-use 1100 --record requests.txt
//   ladderscope-fake-gateway --listen-port 0 --scenario tests/fixtures/gateway/farm-broken.txt
//
// prints "listening 127.0.0.1:PORT" once it accepts clients and serves the
// synthetic market until SIGINT or SIGTERM. With --record it writes, on
// exit, every message each client sent after the version exchange, one
// line per message: the connection's number, a tab, and the message's
// fields joined by "|". SIGUSR1 silences the synthetic market (no depth,
// trades or volume), SIGUSR2 lets it go on; with --flood-seconds depth goes
// as fast as each client reads it for that long after the start. With
// --stats-file it keeps a JSON account of what it sent there (see
// gateway_stats.hpp), written anew every second and at exit. With
// --scenario it also sends a scenario's notices and ticks at their times
// (see scenario.hpp).
#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fstream>
#include <iterator>
#include <iostream>
#include <set>
#include <string>

#include <CLI/CLI.hpp>

#include "base/atomic_file.hpp"
#include "tools/fake_gateway/fake_gateway.hpp"
#include "tools/fake_gateway/gateway_stats.hpp"
#include "tools/fake_gateway/scenario.hpp"
#include "tools/market_control/market_control.hpp"

int main(int argc, char** argv) {
    using namespace ladderscope::fake_gateway;
    CLI::App app{"Local stand-in for an IBKR gateway (TWS API server side, synthetic market)"};
    FakeGatewayConfig config;
    int port = 0;
    std::set<std::int32_t> ids_in_use;
    bool refuse_by_closing = false;
    double depth_rate = 50.0;
    std::uint64_t depth_count = 0;
    std::string record;
    double mid = 100.0;
    std::string stats_file;
    double flood_seconds = 0.0;
    std::string scenario;
    app.add_option("--host", config.host, "Address to listen on");
    app.add_option("--listen-port", port, "TCP port to listen on (0: any free port)")->check(CLI::Range(0, 65535));
    app.add_option("--server-version", config.server_version,
                   "Server version to speak (the client's highest, if that is lower)")
        ->check(CLI::Range(100, 176));
    app.add_option("--ids-in-use", ids_in_use, "Client ids to refuse as already in use")->delimiter(',');
    app.add_flag("--refuse-by-closing", refuse_by_closing, "Refuse an id by closing, without error 326");
    app.add_option("--depth-rate", depth_rate, "Depth updates per second (0: as fast as the client reads)")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--depth-count", depth_count, "Depth updates to send in all (0: no limit)");
    app.add_option("--mid", mid, "Mid price of the synthetic market")->check(CLI::PositiveNumber);
    app.add_option("--record", record, "Write every client message to this file on exit");
    app.add_option("--stats-file", stats_file, "Keep a JSON account of what every client was sent in this file");
    app.add_option("--flood-seconds", flood_seconds, "Send depth as fast as clients read it for this long after the start")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--scenario", scenario, "Send this file's notices and ticks at their times after each handshake")
        ->check(CLI::ExistingFile);
    CLI11_PARSE(app, argc, argv);

    try {
        config.port = static_cast<std::uint16_t>(port);
        config.client_ids_in_use = ids_in_use;
        config.refusal = refuse_by_closing ? Refusal::close : Refusal::error_326;
        config.synthetic.enabled = true;
        config.synthetic.depth_rate = depth_rate;
        config.synthetic.mid = mid;
        if (depth_count > 0) config.synthetic.depth_count = depth_count;
        if (!scenario.empty()) {
            std::ifstream in(scenario);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            auto timed = parse_scenario(text);
            if (!timed) {
                std::cerr << "ladderscope-fake-gateway: " << scenario << ": " << timed.error() << "\n";
                return 2;
            }
            config.script.timed = std::move(*timed);
        }

        const sigset_t signals = ladderscope::tools::block_market_signals();
        FakeGateway gateway(config);
        gateway.start();
        std::cout << "listening " << config.host << ":" << gateway.port() << std::endl;

        auto write_stats = [&] {
            if (stats_file.empty()) return;
            const auto written = ladderscope::replace_file_atomically(stats_file, stats_json(gateway.connections()));
            if (!written)
                std::cerr << "ladderscope-fake-gateway: cannot write " << stats_file << ": " << written.error() << "\n";
        };
        using ladderscope::tools::MarketPace;
        ladderscope::tools::run_market_control(
            signals, flood_seconds,
            {.set_pace =
                 [&](MarketPace pace) {
                     gateway.set_market(pace == MarketPace::paused     ? GatewayMarket::paused
                                        : pace == MarketPace::flooding ? GatewayMarket::flooding
                                                                       : GatewayMarket::streaming);
                 },
             .on_second = write_stats,
             .note = [](std::string_view) {}});
        gateway.stop();
        write_stats();
        if (!record.empty()) {
            std::ofstream out(record);
            const auto connections = gateway.connections();
            for (std::size_t i = 0; i < connections.size(); ++i) {
                for (const auto& message : connections[i].messages) {
                    out << i << '\t';
                    const auto fields = fields_of(message);
                    for (std::size_t k = 0; k < fields.size(); ++k) out << (k ? "|" : "") << fields[k];
                    out << '\n';
                }
            }
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "ladderscope-fake-gateway: " << e.what() << "\n";
        return 1;
    }
}
