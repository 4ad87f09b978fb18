#include "relay/tunnel_client.hpp"

#include <array>
#include <cstdint>
#include <exception>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include "base/logging.hpp"
#include "relay/control_messages.hpp"
#include "relay/quic_auth.hpp"
#include "relay/quic_url.hpp"
#include "relay/read_line.hpp"

namespace ladderscope {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Bytes moved per read, either way.
constexpr std::size_t kCopyChunk = 16 * 1024;
// What a session is told when the tunnel stops while it waits for, or makes,
// the connection.
constexpr const char* kShuttingDown = "Tunnel is shutting down";

spdlog::logger& tunnel_log() { return log::target(log::tunnel_client); }

// "1.2.3.4:4433", "[::1]:4433".
template <class Endpoint>
std::string address_text(const Endpoint& address) {
    const std::string ip = address.address().to_string();
    return (address.address().is_v6() ? "[" + ip + "]" : ip) + ":" + std::to_string(address.port());
}

// "127.0.0.1:0" or "[::1]:0": an address literal with a port, nothing else.
Expected<tcp::endpoint> parse_bind_address(std::string_view text) {
    const auto invalid = [&] { return make_error("invalid socket address '" + std::string(text) + "'"); };
    std::string_view host;
    std::string_view port;
    if (text.starts_with('[')) {
        const auto close = text.find("]:");
        if (close == std::string_view::npos) return invalid();
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos) return invalid();
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(std::string(host), ec);
    if (ec || address.is_v6() != text.starts_with('[')) return invalid();
    const auto number = parse_quic_port(port);
    if (!number) return make_error("invalid port '" + std::string(port) + "': " + number.error());
    return tcp::endpoint(address, *number);
}

// How one copy direction ended: the bytes it moved, or why it stopped.
struct CopyOutcome {
    std::uint64_t bytes = 0;
    std::optional<std::string> error;
};

std::string outcome_text(const CopyOutcome& outcome) {
    if (outcome.error) return "Err(" + *outcome.error + ")";
    return "Ok(" + std::to_string(outcome.bytes) + ")";
}

// A direction that failed by an exception (its wait cancelled at an awkward
// moment, say) ended with an error like any other.
CopyOutcome settled(const std::exception_ptr& failure, CopyOutcome outcome) {
    if (!failure) return outcome;
    try {
        std::rethrow_exception(failure);
    } catch (const boost::system::system_error& e) {
        return CopyOutcome{0, e.code().message()};
    } catch (const std::exception& e) {
        return CopyOutcome{0, e.what()};
    } catch (...) {
        return CopyOutcome{0, "unknown failure"};
    }
}

// The two directions run together; when one fails (not at a clean end of
// stream) the other is cancelled, since a broken TCP connection or a broken
// stream leaves it nothing to carry and it would otherwise wait for ever.
struct CancelOtherOnError {
    asio::cancellation_type_t operator()(const std::exception_ptr& failure, const CopyOutcome& outcome) const {
        return failure || outcome.error ? asio::cancellation_type::terminal : asio::cancellation_type::none;
    }
};

// TCP -> QUIC until the TCP side ends; its end finishes the stream's send side.
asio::awaitable<CopyOutcome> copy_tcp_to_quic(tcp::socket& client, quic::Connection& conn, quic::StreamId stream) {
    CopyOutcome out;
    std::vector<char> buffer(kCopyChunk);
    for (;;) {
        auto [ec, n] = co_await client.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
        if (ec == asio::error::eof) {
            auto finished = conn.finish(stream);
            if (!finished) out.error = finished.error();
            co_return out;
        }
        if (ec) {
            out.error = ec.message();
            co_return out;
        }
        std::string chunk(buffer.data(), n);
        auto sent = co_await conn.write_all(stream, std::move(chunk));
        if (!sent) {
            out.error = sent.error();
            co_return out;
        }
        out.bytes += n;
    }
}

// QUIC -> TCP until the stream ends; its end shuts down the TCP write side.
asio::awaitable<CopyOutcome> copy_quic_to_tcp(quic::Connection& conn, quic::StreamId stream, tcp::socket& client) {
    CopyOutcome out;
    for (;;) {
        auto data = co_await conn.read_some(stream, kCopyChunk);
        if (!data) {
            out.error = data.error();
            co_return out;
        }
        if (data->empty()) {
            boost::system::error_code ignored;
            client.shutdown(tcp::socket::shutdown_send, ignored);
            co_return out;
        }
        auto [ec, n] = co_await asio::async_write(client, asio::buffer(*data), asio::as_tuple(asio::use_awaitable));
        if (ec) {
            out.error = ec.message();
            co_return out;
        }
        out.bytes += n;
    }
}

// However a session ends once its stream is open, our side of the stream is
// finished and the peer's is read no more, so the connection can let the
// stream go. (After a full copy both are done already and this does nothing.
// A session that ends early, a broken TCP connection among them, thus ends
// its stream like a clean end: the QUIC layer has no stream reset to send.)
class StreamRelease {
public:
    StreamRelease(quic::Connection& conn, quic::StreamId stream) : conn_(conn), stream_(stream) {}
    ~StreamRelease() {
        (void)conn_.finish(stream_);
        conn_.drop_stream(stream_);
    }
    StreamRelease(const StreamRelease&) = delete;
    StreamRelease& operator=(const StreamRelease&) = delete;

private:
    quic::Connection& conn_;
    quic::StreamId stream_;
};

// Steps of one session; an error is the text of its warning line.
asio::awaitable<Expected<void>> run_session(tcp::socket& client, const std::string& peer, TunnelShared& shared,
                                            const std::string& quic_url, const std::string& api_key,
                                            const std::string& service) {
    auto& log = tunnel_log();
    auto connection = co_await get_tunnel_connection(shared, quic_url, api_key);
    if (!connection) co_return make_error(connection.error());
    quic::Connection conn = std::move(*connection);

    auto opened = co_await conn.open_bidi_stream();
    if (!opened) co_return make_error("Failed to open tunnel stream: " + opened.error());
    const quic::StreamId stream = *opened;
    StreamRelease release(conn, stream);

    auto sent = co_await conn.write_all(stream, service_line(service));
    if (!sent) co_return make_error("Failed to send service request: " + sent.error());
    auto read = co_await conn.read_line(stream, kMaxLineBytes);
    if (!read) co_return make_error(read.error());
    auto reply = checked_reply_line(std::move(*read));
    if (!reply) co_return make_error(reply.error());
    if (!is_connected_reply(*reply)) co_return make_error("Tunnel handshake failed: " + *reply);

    log.debug("Tunnel established: {} -> {} (service: {})", peer, quic_url, service);
    const auto executor = co_await asio::this_coro::executor;
    auto to_quic = asio::co_spawn(executor, copy_tcp_to_quic(client, conn, stream), asio::deferred);
    auto to_tcp = asio::co_spawn(executor, copy_quic_to_tcp(conn, stream, client), asio::deferred);
    auto group = asio::experimental::make_parallel_group(std::move(to_quic), std::move(to_tcp));
    const CancelOtherOnError condition;
    auto results = co_await group.async_wait(condition, asio::use_awaitable);
    const CopyOutcome tcp_to_quic = settled(std::get<1>(results), std::move(std::get<2>(results)));
    const CopyOutcome quic_to_tcp = settled(std::get<3>(results), std::move(std::get<4>(results)));
    log.debug("Tunnel closed: {} (tcp->quic: {}, quic->tcp: {})", peer, outcome_text(tcp_to_quic),
              outcome_text(quic_to_tcp));
    co_return Expected<void>{};
}

}  // namespace

TunnelShared::TunnelShared(const asio::any_io_executor& executor, StopWatcher stop_watcher,
                           TunnelOptions tunnel_options, std::shared_ptr<TunnelAdmission> admission_list)
    : slot(executor),
      stop(std::move(stop_watcher)),
      options(std::move(tunnel_options)),
      admission(std::move(admission_list)) {}

Expected<TunnelStarted> start_tunnel(const asio::any_io_executor& executor, const std::string& bind_address,
                                     std::string quic_url, std::string api_key, std::string service,
                                     StopWatcher stop, TunnelOptions options) {
    auto local = parse_bind_address(bind_address);
    if (!local) return make_error("Failed to bind tunnel listener: " + local.error());
    tcp::acceptor acceptor(executor);
    boost::system::error_code ec;
    acceptor.open(local->protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(*local, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    // The loop accepts without blocking, after a wait that takes nothing.
    if (!ec) acceptor.non_blocking(true, ec);
    tcp::endpoint bound;
    if (!ec) bound = acceptor.local_endpoint(ec);
    if (ec) return make_error("Failed to bind tunnel listener: " + ec.message());
    tunnel_log().info("Tunnel listener bound on {}", address_text(bound));

    auto admission = std::make_shared<TunnelAdmission>();
    auto shared = std::make_shared<TunnelShared>(executor, stop, std::move(options), admission);
    TaskHandle loop = TaskHandle::spawn(executor, "tunnel accept loop",
                                        tunnel_accept_loop(std::move(acceptor), std::move(shared), std::move(quic_url),
                                                           std::move(api_key), std::move(service), std::move(stop)));
    return TunnelStarted{TunnelListener{bound, std::move(admission)}, std::move(loop)};
}

asio::awaitable<void> tunnel_accept_loop(tcp::acceptor listener, std::shared_ptr<TunnelShared> shared,
                                         std::string quic_url, std::string api_key, std::string service,
                                         StopWatcher stop) {
    using namespace asio::experimental::awaitable_operators;
    auto& log = tunnel_log();
    const auto executor = listener.get_executor();
    // On every pass the stop signal first, then a waiting connection; the
    // wait in between consumes nothing, so neither is lost to the other.
    for (;;) {
        if (stop.has_changed()) {
            const bool stopping = stop.mark_seen();
            if (!stopping) continue;
            log.info("Tunnel accept loop shutting down");
            auto guard = co_await shared->slot.scoped_lock();
            auto cached = std::exchange(shared->connection, std::nullopt);
            if (cached) cached->close(0, "shutdown");
            co_return;  // the listener closes with this frame
        }

        tcp::endpoint peer;
        boost::system::error_code ec;
        tcp::socket socket = listener.accept(peer, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            auto woke = co_await (stop.wait_changed() ||
                                  listener.async_wait(tcp::acceptor::wait_read, asio::as_tuple(asio::use_awaitable)));
            if (woke.index() == 1) {
                const auto [wait_error] = std::get<1>(woke);
                if (wait_error) {
                    log.warn("Tunnel accept error: {}", wait_error.message());
                    co_return;
                }
            }
            continue;
        }
        if (ec) {
            log.warn("Tunnel accept error: {}", ec.message());
            co_return;
        }

        const std::string from = address_text(peer);
        const bool admitted = shared->admission && shared->admission->take(peer);
        if (!admitted) {
            log.warn("Tunnel refused TCP from {}: not the viewer's gateway client", from);
            socket.close(ec);
            continue;
        }
        log.debug("Tunnel accepted TCP from {}", from);
        socket.set_option(tcp::no_delay(true), ec);  // small request/reply messages: no Nagle delay
        TaskHandle::spawn(executor, "tunnel session",
                          tunnel_session(std::move(socket), peer, shared, quic_url, api_key, service));
    }
}

asio::awaitable<void> tunnel_session(tcp::socket client, tcp::endpoint peer, std::shared_ptr<TunnelShared> shared,
                                     std::string quic_url, std::string api_key, std::string service) {
    const std::string from = address_text(peer);
    auto ended = co_await run_session(client, from, *shared, quic_url, api_key, service);
    if (!ended) {
        tunnel_log().warn("Tunnel session from {} ended: {}", from, ended.error());
        // The gateway client sees only its connection close; this tells it why.
        if (shared->admission) shared->admission->note_failure(peer, ended.error());
    }
}

asio::awaitable<Expected<quic::Connection>> get_tunnel_connection(TunnelShared& shared, const std::string& quic_url,
                                                                 const std::string& api_key) {
    using namespace asio::experimental::awaitable_operators;
    auto& log = tunnel_log();
    auto guard = co_await shared.slot.scoped_lock();
    // A copy, so that what this connect has seen is its own business.
    StopWatcher stop = shared.stop;
    const bool stopping = stop.mark_seen();
    if (stopping) co_return make_error(kShuttingDown);

    if (shared.connection) {
        if (!shared.connection->is_closed()) co_return *shared.connection;
        log.info("Tunnel QUIC connection lost, reconnecting...");
    }

    auto target = co_await resolve_quic_url(quic_url);
    if (!target) co_return make_error(target.error());
    const std::string address = address_text(target->address);
    log.info("Tunnel connecting to {} ({})", quic_url, address);

    const auto executor = co_await asio::this_coro::executor;
    std::vector<std::string> alpn{std::string(kTunnelAlpn)};
    auto connected = co_await quic::connect(executor, target->address, target->server_name, std::move(alpn),
                                            shared.options.trust, stop, shared.options.connection);
    if (!connected) {
        if (connected.error() == quic::connect_stopped) co_return make_error(kShuttingDown);
        co_return make_error(connected.error());
    }
    quic::Connection conn = std::move(*connected);
    log.info("Tunnel QUIC connected to {}", address);

    // The authentication stream is left alone afterwards: its job is done.
    // A stop is obeyed while the endpoint takes its time to answer.
    auto answered = co_await (exchange_auth_line(conn, api_key) || stop.wait_changed());
    if (answered.index() == 1) {
        conn.close(0, "shutdown");
        co_return make_error(kShuttingDown);
    }
    auto auth = std::move(std::get<0>(answered));
    if (!auth) co_return make_error(auth.error());
    if (!is_ok_reply(auth->reply)) co_return make_error("Tunnel auth failed: " + auth->reply);
    log.info("Tunnel authenticated with {}", quic_url);

    shared.connection = conn;
    co_return conn;
}

}  // namespace ladderscope
