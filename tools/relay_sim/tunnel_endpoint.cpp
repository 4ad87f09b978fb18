#include "tools/relay_sim/endpoint.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "tools/relay_sim/host_port.hpp"
#include "tools/relay_sim/quic_service.hpp"

namespace ladderscope::relay_sim {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr const char* kTunnelAlpn = "orvane-tunnel";
constexpr std::uint64_t kNoError = 0;
constexpr std::size_t kPumpChunk = 64 * 1024;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

tcp::endpoint parse_backend(const std::string& text) {
    const auto where = parse_host_port(text, "a tunnel backend");
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(where.host, ec);
    if (ec) throw std::runtime_error("a tunnel backend needs an IP address: " + text);
    return {address, where.port};
}

// The service a request line names; nothing when the line is no request.
std::optional<std::string> requested_service(const std::string& line) {
    boost::system::error_code ec;
    const auto value = boost::json::parse(line, ec);
    const auto* object = ec ? nullptr : value.if_object();
    const auto* service = object ? object->if_contains("service") : nullptr;
    if (!service || !service->is_string()) return std::nullopt;
    return std::string(service->get_string());
}

// QUIC stream -> TCP; the stream's end becomes the TCP write side's end.
asio::awaitable<void> stream_to_tcp(quic::Connection conn, quic::StreamId stream, tcp::socket& socket) {
    for (;;) {
        auto chunk = co_await conn.read_some(stream, kPumpChunk);
        if (!chunk) break;
        if (chunk->empty()) {
            boost::system::error_code ignored;
            socket.shutdown(tcp::socket::shutdown_send, ignored);
            co_return;
        }
        auto [ec, n] = co_await asio::async_write(socket, asio::buffer(*chunk), use_tuple);
        if (ec) break;
    }
    conn.drop_stream(stream);
    boost::system::error_code ignored;
    socket.close(ignored);
}

// TCP -> QUIC stream; the TCP end becomes the stream's FIN.
asio::awaitable<void> tcp_to_stream(quic::Connection conn, quic::StreamId stream, tcp::socket& socket) {
    std::string buffer(kPumpChunk, '\0');
    for (;;) {
        auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer), use_tuple);
        if (ec) {
            // A failed backend ends its stream like a closed one: the other
            // streams of the connection go on.
            (void)conn.finish(stream);
            co_return;
        }
        std::string bytes = buffer.substr(0, n);
        auto written = co_await conn.write_all(stream, std::move(bytes));
        if (!written) co_return;
    }
}

using Backends = std::map<std::string, tcp::endpoint>;

asio::awaitable<void> serve_stream(std::shared_ptr<SimShared> sim, std::shared_ptr<const Backends> backends,
                                   quic::Connection conn, quic::StreamId stream, std::uint64_t id) {
    auto& shared = *sim;
    auto request = co_await conn.read_line(stream, shared.config.max_client_message_bytes);
    if (!request) {
        conn.drop_stream(stream);
        co_return;
    }
    shared.records->update(id, [&](ConnectionRecord& r) { r.service_lines.push_back(*request); });
    const auto service = requested_service(*request);
    const auto backend = service ? backends->find(*service) : backends->end();
    if (backend == backends->end()) {
        shared.logger->info("connection {}: unknown service requested", id);
        auto refused = co_await conn.write_all(stream, R"({"status":"error","message":"unknown service"})" "\n");
        if (refused) (void)conn.finish(stream);
        conn.drop_stream(stream);
        co_return;
    }
    tcp::socket socket(co_await asio::this_coro::executor);
    auto [cec] = co_await socket.async_connect(backend->second, use_tuple);
    if (cec) {
        shared.logger->info("connection {}: backend of {} unreachable ({})", id, *service, cec.message());
        auto refused = co_await conn.write_all(stream, R"({"status":"error","message":"backend unreachable"})" "\n");
        if (refused) (void)conn.finish(stream);
        conn.drop_stream(stream);
        co_return;
    }
    socket.set_option(tcp::no_delay(true));
    auto accepted = co_await conn.write_all(stream, R"({"status":"connected"})" "\n");
    if (!accepted) co_return;
    shared.logger->info("connection {}: stream to {}", id, *service);
    co_await (stream_to_tcp(conn, stream, socket) && tcp_to_stream(conn, stream, socket));
}

// After the auth line: the streams, served side by side; a scripted close
// waits for the configured number of them to end.
asio::awaitable<void> serve_streams(std::shared_ptr<SimShared> shared, std::shared_ptr<const Backends> backends,
                                    AuthenticatedConnection c) {
    const auto executor = co_await asio::this_coro::executor;
    auto ended = std::make_shared<std::size_t>(0);
    const auto close_after = c.script ? c.script->tunnel_close_after_streams : std::nullopt;
    for (;;) {
        auto stream = co_await c.conn.accept_bidi_stream();
        if (!stream) break;
        auto on_end = [conn = c.conn, ended, close_after, id = c.id,
                       logger = shared->logger](std::exception_ptr) mutable {
            ++*ended;
            if (close_after && *ended >= *close_after && !conn.is_closed()) {
                logger->info("connection {}: closed by script after {} streams", id, *ended);
                conn.close(kNoError, "closed by the relay");
            }
        };
        asio::co_spawn(executor, serve_stream(shared, backends, c.conn, *stream, c.id), std::move(on_end));
    }
}

}  // namespace

std::unique_ptr<Endpoint> make_tunnel_endpoint(asio::io_context& io, std::shared_ptr<SimShared> shared) {
    auto backends = std::make_shared<Backends>();
    const std::uint16_t port = shared->config.tunnel ? shared->config.tunnel->port : 0;
    if (shared->config.tunnel)
        for (const auto& [name, backend] : shared->config.tunnel->services) (*backends)[name] = parse_backend(backend);
    std::shared_ptr<const Backends> served = backends;
    ServeAuthenticated serve = [shared, served](AuthenticatedConnection c) {
        return serve_streams(shared, served, std::move(c));
    };
    return make_quic_service(io, shared, port, kTunnelAlpn, "tunnel", std::move(serve));
}

}  // namespace ladderscope::relay_sim
