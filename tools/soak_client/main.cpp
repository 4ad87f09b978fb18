// ladderscope-soak-client: the viewer's core without its window, for the
// soak runs (scripts/soak). It connects one symbol over the chosen protocol
// with the real transports, session and book, and tells how it fares:
//
//   ladderscope-soak-client --protocol quic --url quic://127.0.0.1:4433 --trace trace.jsonl
//
// Standard output gets a "report" line every --report-interval seconds and a
// "final" line, with the book, when SIGINT or SIGTERM ends the run (after a
// disconnect, so that every gap still open is settled). The trace gets a
// "sample" line every second and a line for each change of the link, each
// new connection and each end of a silence (see soak_lines.hpp). SIGUSR1
// writes a "book" line to standard output at once. Logs go to standard
// error. TLS trusts the CA in the file that SSL_CERT_FILE names, as the
// viewer does.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <spdlog/sinks/stdout_sinks.h>

#include "app/commands.hpp"
#include "base/logging.hpp"
#include "contract/app_context.hpp"
#include "contract/credential_store.hpp"
#include "contract/ui_records.hpp"
#include "gateway/gateway_transport.hpp"
#include "record/file_feed_recorder.hpp"
#include "relay/relay_transports.hpp"
#include "session/session_recording.hpp"
#include "tools/soak_client/link_watch.hpp"
#include "tools/soak_client/process_figures.hpp"
#include "tools/soak_client/soak_lines.hpp"

namespace {

namespace asio = boost::asio;
using namespace ladderscope;
using Clock = std::chrono::steady_clock;

constexpr auto kPollEvery = std::chrono::milliseconds(10);
constexpr auto kSampleEvery = std::chrono::seconds(1);

// Counts the page's events and lets their payloads go: the soak measures the
// core, not a page.
class CountingEmitter final : public EventEmitter {
public:
    void emit(std::string_view event, std::string) noexcept override {
        if (event == event::depth_update) ++depth_updates;
    }
    std::uint64_t depth_updates = 0;
};

ConnectionSettings settings_for(const std::string& protocol, const std::string& url, const std::string& api_key,
                                const std::string& gateway) {
    ConnectionSettings s;
    s.protocol = protocol;
    if (!api_key.empty()) s.api_key = api_key;
    if (protocol == "ws") s.remote = url;
    else if (protocol == "quic") s.quic_url = url;
    else {
        s.tunnel_quic_url = url;
        s.tunnel_ibkr_host = gateway;
    }
    return s;
}

// Runs `step` now and then every `period` on `timer`, until the timer is cancelled.
void every(asio::steady_timer& timer, Clock::duration period, std::function<void()> step) {
    step();
    timer.expires_after(period);
    timer.async_wait([&timer, period, step = std::move(step)](const boost::system::error_code& ec) {
        if (!ec) every(timer, period, step);
    });
}

}  // namespace

int main(int argc, char** argv) {
    using namespace ladderscope::soak;
    CLI::App cli{"Ladderscope's core without a window, reporting its memory and feed health (soak runs)"};
    std::string protocol = "quic";
    std::string url;
    std::string api_key;
    std::string gateway = "127.0.0.1:4002";
    std::string symbol = "SOAK";
    std::string trace_path;
    double report_seconds = 10.0;
    std::uint64_t depth = 10;
    std::string record_path;
    bool luld = false;
    cli.add_option("--protocol", protocol, "ws, quic or quic-tunnel")->check(CLI::IsMember({"ws", "quic", "quic-tunnel"}));
    cli.add_option("--url", url, "The relay's ws:// or wss:// URL, its quic:// URL, or the tunnel's quic:// URL")
        ->required();
    cli.add_option("--api-key", api_key, "The relay's (or the tunnel's) API key");
    cli.add_option("--gateway", gateway, "quic-tunnel: the gateway behind the tunnel, as the settings name it");
    cli.add_option("--symbol", symbol, "The symbol to subscribe to");
    cli.add_option("--trace", trace_path, "Write a sample every second and the link's events to this file");
    cli.add_option("--report-interval", report_seconds, "Seconds between report lines")->check(CLI::PositiveNumber);
    cli.add_option("--depth", depth, "Display depth of the ladder")->check(CLI::Range(1, 1000));
    cli.add_option("--record", record_path, "Record the session into this file (.lsrec), from its start to the stop");
    cli.add_flag("--luld", luld, "Ask for the LULD band too");
    CLI11_PARSE(cli, argc, argv);

    auto err = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    err->set_level(spdlog::level::info);
    log::add_sink(err);

    std::ofstream trace;
    if (!trace_path.empty()) {
        trace.open(trace_path, std::ios::trunc);
        if (!trace) {
            std::cerr << "ladderscope-soak-client: cannot write " << trace_path << "\n";
            return 1;
        }
    }
    auto trace_line = [&](const std::string& line) {
        if (trace.is_open()) trace << line << std::endl;
    };

    asio::io_context io{1};
    InitialState initial;
    initial.settings = settings_for(protocol, url, api_key, gateway);
    initial.depth = depth;
    initial.luld_enabled = luld;
    AppState state(io.get_executor(), std::move(initial));
    CountingEmitter emitter;
    InMemoryCredentialStore credentials;
    Transports transports = relay_transports();
    transports.connect_gateway = gateway_transport();
    AppContext app{state, emitter, credentials, std::move(transports)};
    app.open_recording = ladderscope::open_file_recording;

    const auto start = Clock::now();
    auto figures = [&] {
        Figures f;
        f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (state.feed_health) f.counts = counts_of(*state.feed_health);
        f.memory = read_memory();
        f.core_cpu_seconds = thread_cpu_seconds();
        f.depth_updates = emitter.depth_updates;
        return f;
    };

    int status = 0;
    asio::co_spawn(io, commands::connect(app, ConnectArgs{symbol, depth}), [&](std::exception_ptr e, Expected<void> r) {
        if (e || !r) {
            std::cerr << "ladderscope-soak-client: connect failed: " << (e ? "exception" : r.error()) << "\n";
            status = 1;
            io.stop();
            return;
        }
        // Right after the start, before the first message can have come: the
        // recording holds the whole session, from an empty book on.
        if (record_path.empty()) return;
        asio::co_spawn(io, start_recording(app, record_path), [&](std::exception_ptr e, Expected<void> r) {
            if (e || !r) {
                std::cerr << "ladderscope-soak-client: recording failed: " << (e ? "exception" : r.error()) << "\n";
                status = 1;
                io.stop();
            }
        });
    });

    LinkWatch watch(start);
    asio::steady_timer poll_timer(io);
    asio::steady_timer sample_timer(io);
    asio::steady_timer report_timer(io);
    every(poll_timer, kPollEvery, [&] {
        if (!state.feed_health) return;
        const auto now = Clock::now();
        for (const auto& event : watch.poll(counts_of(*state.feed_health), now)) {
            trace_line(event_line(std::chrono::duration<double>(now - start).count(), event));
        }
    });
    every(sample_timer, kSampleEvery, [&] { trace_line(figures_line("sample", figures())); });
    every(report_timer, std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(report_seconds)),
          [&] { std::cout << figures_line("report", figures()) << std::endl; });

    asio::signal_set signals(io, SIGINT, SIGTERM, SIGUSR1);
    std::function<void()> on_signal = [&] {
        signals.async_wait([&](const boost::system::error_code& ec, int number) {
            if (ec) return;
            if (number == SIGUSR1) {
                std::cout << figures_line("book", figures(), &state.book) << std::endl;
                on_signal();
                return;
            }
            asio::co_spawn(io, commands::disconnect(app), [&](std::exception_ptr) {
                poll_timer.cancel();
                sample_timer.cancel();
                report_timer.cancel();
                const Figures last = figures();
                trace_line(figures_line("sample", last));
                std::cout << figures_line("final", last, &state.book) << std::endl;
                io.stop();
            });
        });
    };
    on_signal();

    io.run();
    return status;
}
