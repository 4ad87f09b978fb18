// ladderscope-impair-relay: a bad network path between a client and a
// server on one machine, for the soak runs.
//
//   ladderscope-impair-relay --mode udp --listen 127.0.0.1:0 --target 127.0.0.1:4433
//       --loss 2 --delay 10 --jitter 5 --reorder 1 --seed 7 --stats-file path.json
//   ladderscope-impair-relay --mode tcp --listen 127.0.0.1:0 --target 127.0.0.1:8080 --delay 10 --jitter 5
//
// prints "listening HOST:PORT" once it forwards, and what it does in plain
// words on the next line. SIGUSR1 makes the path clean (nothing lost,
// delayed or reordered any more), SIGUSR2 impaired again; SIGINT or SIGTERM
// ends it. With --stats-file the counts of both directions are written there
// every second and at exit (see path_counts.hpp); the final counts also go
// to standard output.
#include <csignal>
#include <iostream>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include "base/atomic_file.hpp"
#include "tools/impair_relay/impairment.hpp"
#include "tools/impair_relay/path_counts.hpp"
#include "tools/impair_relay/tcp_forwarder.hpp"
#include "tools/impair_relay/udp_forwarder.hpp"

namespace {

namespace asio = boost::asio;
using namespace ladderscope::impair;

struct Address {
    asio::ip::address ip;
    unsigned short port = 0;
};

// "HOST:PORT" or "[V6]:PORT", numeric addresses only.
Address parse_address(const std::string& text, const std::string& what) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) throw std::runtime_error(what + " needs HOST:PORT: " + text);
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    boost::system::error_code ec;
    Address out;
    out.ip = asio::ip::make_address(host, ec);
    if (ec) throw std::runtime_error(what + " needs a numeric address: " + text);
    const std::string port = text.substr(colon + 1);
    std::size_t used = 0;
    const unsigned long value = port.empty() ? 70000 : std::stoul(port, &used);
    if (used != port.size() || value > 65535) throw std::runtime_error(what + " needs a port from 0 to 65535: " + text);
    out.port = static_cast<unsigned short>(value);
    return out;
}

std::string endpoint_text(const asio::ip::address& ip, unsigned short port) {
    return (ip.is_v6() ? "[" + ip.to_string() + "]" : ip.to_string()) + ":" + std::to_string(port);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Impairment relay: loss, delay, jitter and reordering between a client and a server"};
    std::string mode = "udp";
    std::string listen = "127.0.0.1:0";
    std::string target;
    std::string stats_file;
    double loss = 0.0;
    double reorder = 0.0;
    int delay_ms = 0;
    int jitter_ms = 0;
    int hold_ms = 25;
    std::uint64_t seed = 1;
    bool clean = false;
    app.add_option("--mode", mode, "udp (datagrams, each impaired) or tcp (a byte stream, delayed in order)")
        ->check(CLI::IsMember({"udp", "tcp"}));
    app.add_option("--listen", listen, "Address the clients reach, HOST:PORT (port 0: any free port)");
    app.add_option("--target", target, "The server, HOST:PORT")->required();
    app.add_option("--loss", loss, "Percent of datagrams lost (udp)")->check(CLI::Range(0.0, 100.0));
    app.add_option("--delay", delay_ms, "One-way delay, ms")->check(CLI::Range(0, 10'000));
    app.add_option("--jitter", jitter_ms, "Delay varies by up to this much either way, ms")->check(CLI::Range(0, 10'000));
    app.add_option("--reorder", reorder, "Percent of datagrams held back behind later ones (udp)")
        ->check(CLI::Range(0.0, 100.0));
    app.add_option("--reorder-hold", hold_ms, "How much longer a held-back datagram waits, ms")
        ->check(CLI::Range(0, 10'000));
    app.add_option("--seed", seed, "Seed of the random decisions");
    app.add_flag("--clean", clean, "Start with a clean path (SIGUSR2 impairs it)");
    app.add_option("--stats-file", stats_file, "Write the counts of both directions here every second and at exit");
    CLI11_PARSE(app, argc, argv);

    try {
        const Address from = parse_address(listen, "--listen");
        const Address to = parse_address(target, "--target");
        ImpairmentConfig config;
        config.loss_percent = mode == "udp" ? loss : 0.0;
        config.reorder_percent = mode == "udp" ? reorder : 0.0;
        config.delay = std::chrono::milliseconds(delay_ms);
        config.jitter = std::chrono::milliseconds(jitter_ms);
        config.reorder_hold = std::chrono::milliseconds(hold_ms);
        config.seed = seed;
        Impairment impairment(config);
        if (clean) impairment.set_state(PathState::clean);
        PathCounts counts;

        asio::io_context io{1};
        std::optional<UdpForwarder> udp_forwarder;
        std::optional<TcpForwarder> tcp_forwarder;
        std::string local;
        if (mode == "udp") {
            udp_forwarder.emplace(io.get_executor(), asio::ip::udp::endpoint(from.ip, from.port),
                                  asio::ip::udp::endpoint(to.ip, to.port), impairment, counts);
            const auto at = udp_forwarder->local_endpoint();
            local = endpoint_text(at.address(), at.port());
            udp_forwarder->start();
        } else {
            tcp_forwarder.emplace(io.get_executor(), asio::ip::tcp::endpoint(from.ip, from.port),
                                  asio::ip::tcp::endpoint(to.ip, to.port), impairment, counts);
            const auto at = tcp_forwarder->local_endpoint();
            local = endpoint_text(at.address(), at.port());
            tcp_forwarder->start();
        }
        const std::string words = describe(config);
        auto counts_text = [&] {
            const char* state = impairment.state() == PathState::clean ? "clean" : "impaired";
            return counts_json(counts, mode, state, words);
        };
        auto write_stats = [&] {
            if (stats_file.empty()) return;
            const auto written = ladderscope::replace_file_atomically(stats_file, counts_text());
            if (!written) std::cerr << "impair-relay: cannot write " << stats_file << ": " << written.error() << "\n";
        };
        std::cout << "listening " << local << "\n" << mode << " " << words << std::endl;

        asio::steady_timer every_second(io);
        std::function<void()> tick = [&] {
            write_stats();
            every_second.expires_after(std::chrono::seconds(1));
            every_second.async_wait([&](const boost::system::error_code& ec) {
                if (!ec) tick();
            });
        };
        tick();

        asio::signal_set signals(io, SIGINT, SIGTERM, SIGUSR1);
        signals.add(SIGUSR2);
        std::function<void()> on_signal = [&] {
            signals.async_wait([&](const boost::system::error_code& ec, int number) {
                if (ec) return;
                if (number == SIGUSR1 || number == SIGUSR2) {
                    impairment.set_state(number == SIGUSR1 ? PathState::clean : PathState::impaired);
                    std::cerr << "impair-relay: path " << (number == SIGUSR1 ? "clean" : "impaired") << std::endl;
                    on_signal();
                    return;
                }
                if (udp_forwarder) udp_forwarder->stop();
                if (tcp_forwarder) tcp_forwarder->stop();
                every_second.cancel();
                io.stop();
            });
        };
        on_signal();
        io.run();
        write_stats();
        std::cout << counts_text() << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "ladderscope-impair-relay: " << e.what() << "\n";
        return 1;
    }
}
