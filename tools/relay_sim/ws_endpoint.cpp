#include "tools/relay_sim/endpoint.hpp"

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/crypto.h>

#include "tools/relay_sim/client_market.hpp"
#include "tools/relay_sim/corked_stream.hpp"
#include "tools/relay_sim/query_params.hpp"
#include "tools/relay_sim/script_runner.hpp"

namespace ladderscope::relay_sim {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
}  // namespace

struct WsState {
    WsState(asio::io_context& io, std::shared_ptr<SimShared> s)
        : executor(io.get_executor()), acceptor(io), shared(std::move(s)) {}

    asio::any_io_executor executor;
    tcp::acceptor acceptor;
    std::shared_ptr<SimShared> shared;
    std::unique_ptr<ssl::context> tls;
    std::map<std::uint64_t, std::function<void()>> live;  // closers of open connections
    bool stopped = false;
};

namespace {

using State = WsState;

// One unmasked (server to client) binary frame holding `payload` (RFC 6455
// section 5.2).
void append_binary_frame(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& payload) {
    const std::uint64_t n = payload.size();
    out.push_back(0x82);  // FIN, opcode binary
    if (n < 126) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else if (n <= 0xFFFF) {
        out.push_back(126);
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(n));
    } else {
        out.push_back(127);
        for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
    }
    out.insert(out.end(), payload.begin(), payload.end());
}

template <class Stream>
class WsPeer final : public RelayPeer {
public:
    WsPeer(Stream stream, const std::shared_ptr<State>& state, std::uint64_t id)
        : RelayPeer(state->executor, state->shared->records, id, state->shared->logger),
          ws(std::move(stream)),
          executor_(state->executor) {
        ws.set_option(websocket::stream_base::timeout{10s, websocket::stream_base::none(), false});
        ws.read_message_max(state->shared->config.max_client_message_bytes);
        ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
            if (kind == websocket::frame_type::pong) on_pong_frame(std::string_view(payload.data(), payload.size()));
            if (kind == websocket::frame_type::close) on_client_close_frame();
        });
    }

    asio::awaitable<bool> send_data(std::vector<std::uint8_t> bytes, Carrier) override {
        if (!can_send()) co_return false;
        ws.binary(true);
        auto [ec, n] = co_await ws.async_write(asio::buffer(bytes), use_tuple);
        co_return !ec;
    }

    // The batch goes out in one write, held back under the WebSocket layer
    // (CorkedStream): the first message through that layer, which waits for
    // any write of its own still in progress (a pong, a close reply), the
    // rest as frames after it; whatever that layer writes meanwhile is held
    // in order and written after them.
    asio::awaitable<bool> send_data_batch(const std::vector<std::vector<std::uint8_t>>& messages) override {
        if (!can_send()) co_return false;
        if (messages.empty()) co_return true;
        auto& cork = ws.next_layer();
        cork.cork();
        ws.binary(true);
        auto [ec, n] = co_await ws.async_write(asio::buffer(messages.front()), use_tuple);
        if (!ec) {
            for (std::size_t i = 1; i < messages.size(); ++i) append_binary_frame(cork.held(), messages[i]);
        }
        const auto failed = co_await cork.uncork();
        co_return !ec && !failed;
    }

    asio::awaitable<bool> send_text(std::string text) override {
        if (!can_send()) co_return false;
        ws.text(true);
        auto [ec, n] = co_await ws.async_write(asio::buffer(text), use_tuple);
        co_return !ec;
    }

    asio::awaitable<bool> send_ping_frame(std::string payload) override {
        if (!can_send() || payload.size() > 125) co_return false;
        auto [ec] = co_await ws.async_ping(websocket::ping_data(payload.data(), payload.size()), use_tuple);
        co_return !ec;
    }

    asio::awaitable<void> close() override {
        if (can_send()) co_await ws.async_close(websocket::close_code::normal, use_tuple);
        co_await wait_until([](const ClientRequests&) { return false; });
    }

    void drop() override {
        beast::get_lowest_layer(ws).close();
        boost::system::error_code ignored;
        if (silent_socket_) silent_socket_->close(ignored);
    }

    // Cancelling the WebSocket read would not do: a read that has just taken
    // a ping off the wire still sends its pong. Taken from under the
    // WebSocket layer, the socket is out of reach of anything it may still
    // try, and read_loop keeps it, unanswered, until the client ends it.
    void go_silent() override {
        if (silent_ || requests().gone) return;
        silent_ = true;
        auto& socket = beast::get_lowest_layer(ws).socket();
        boost::system::error_code ec;
        const auto endpoint = socket.local_endpoint(ec);
        const auto handle = ec ? tcp::socket::native_handle_type(-1) : socket.release(ec);
        if (ec) {
            log().warn("connection {}: cannot go silent ({}), dropping it instead", id(), ec.message());
            drop();
            return;
        }
        silent_socket_.emplace(executor_, endpoint.protocol(), handle);
        log().info("connection {}: silent from now on", id());
    }

    static asio::awaitable<void> read_loop(std::shared_ptr<WsPeer> self) {
        beast::flat_buffer buffer;
        for (;;) {
            auto [ec, n] = co_await self->ws.async_read(buffer, use_tuple);
            if (ec || self->silent_) break;
            if (self->ws.got_text()) {
                self->on_text(beast::buffers_to_string(buffer.data()));
            } else {
                self->log().warn("connection {}: unexpected binary message from the client", self->id());
            }
            buffer.consume(buffer.size());
        }
        if (self->silent_socket_) co_await self->hold_silently();
        self->on_gone();
    }

    websocket::stream<CorkedStream<Stream>> ws;

private:
    bool can_send() const { return !requests().gone && !silent_; }

    // Whatever the client still sends (pings, a close frame, TLS records) is
    // thrown away unread; only its end of the connection counts.
    asio::awaitable<void> hold_silently() {
        std::array<char, 1024> sink;
        for (;;) {
            auto [ec, n] = co_await silent_socket_->async_read_some(asio::buffer(sink), use_tuple);
            if (ec) co_return;
        }
    }

    asio::any_io_executor executor_;
    bool silent_ = false;
    std::optional<tcp::socket> silent_socket_;  // the connection after go_silent()
};

// 401 without a key, 403 with a wrong one; nothing when no key is required.
std::optional<http::status> check_key(const SimShared& shared, std::string_view target) {
    if (!shared.config.api_key) return std::nullopt;
    const auto presented = query_param(target, "api_key");
    if (!presented) return http::status::unauthorized;
    const auto& expected = *shared.config.api_key;
    if (presented->size() != expected.size() || CRYPTO_memcmp(presented->data(), expected.data(), expected.size()) != 0) {
        return http::status::forbidden;
    }
    return std::nullopt;
}

template <class Stream>
asio::awaitable<void> refuse(Stream& stream, http::status status, unsigned version, std::string body) {
    http::response<http::string_body> res{status, version};
    res.set(http::field::content_type, "text/plain");
    res.body() = std::move(body);
    res.keep_alive(false);
    res.prepare_payload();
    co_await http::async_write(stream, res, use_tuple);
    if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) co_await stream.async_shutdown(use_tuple);
    beast::get_lowest_layer(stream).close();
}

template <class Stream>
asio::awaitable<void> serve_http(std::shared_ptr<State> state, Stream stream, std::uint64_t id,
                                 std::optional<ConnectionScript> script) {
    auto& shared = *state->shared;
    auto& log = *shared.logger;
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    beast::get_lowest_layer(stream).expires_after(10s);
    auto [rec, n] = co_await http::async_read(stream, buffer, req, use_tuple);
    if (rec) {
        log.info("connection {}: no upgrade request ({})", id, rec.message());
        shared.records->end(id);
        co_return;
    }
    beast::get_lowest_layer(stream).expires_never();
    const std::string target(req.target());
    shared.records->update(id, [&](ConnectionRecord& r) { r.target = target; });
    // The query may hold a key: only the path is ever logged.
    const std::string path = target.substr(0, target.find('?'));

    std::optional<http::status> refusal;
    std::string why;
    if (path != kWsPath) {
        refusal = http::status::not_found;
        why = "no such endpoint";
    } else if (!websocket::is_upgrade(req)) {
        refusal = http::status::upgrade_required;
        why = "WebSocket upgrade required";
    } else if (const auto key = check_key(shared, target)) {
        refusal = key;
        why = *key == http::status::unauthorized ? "missing api_key" : "invalid api_key";
    } else if (script && script->handshake == Handshake::refuse) {
        refusal = static_cast<http::status>(script->refuse_status);
        why = "refused by script";
    }
    if (refusal) {
        log.info("connection {}: upgrade of {} refused with HTTP {} ({})", id, path, static_cast<int>(*refusal), why);
        shared.records->update(id, [&](ConnectionRecord& r) { r.refused_status = static_cast<int>(*refusal); });
        shared.records->end(id);
        co_await refuse(stream, *refusal, req.version(), why);
        co_return;
    }

    auto peer = std::make_shared<WsPeer<Stream>>(std::move(stream), state, id);
    state->live[id] = [weak = std::weak_ptr<WsPeer<Stream>>(peer)] {
        if (auto p = weak.lock()) p->drop();
    };
    auto [aec] = co_await peer->ws.async_accept(req, use_tuple);
    if (aec) {
        log.info("connection {}: WebSocket accept failed ({})", id, aec.message());
        state->live.erase(id);
        shared.records->end(id);
        co_return;
    }
    shared.records->update(id, [](ConnectionRecord& r) { r.upgraded = true; });
    log.info("connection {}: upgraded", id);
    asio::co_spawn(state->executor, WsPeer<Stream>::read_loop(peer), asio::detached);

    auto end = ScriptEnd::market;
    if (script) end = co_await run_script(*peer, script->steps);
    if (end == ScriptEnd::market) {
        co_await run_client_market(*peer, shared, id);
    } else if (end == ScriptEnd::finished) {
        co_await peer->wait_until([](const ClientRequests&) { return false; });
    }
    state->live.erase(id);
}

asio::awaitable<void> serve(std::shared_ptr<State> state, tcp::socket socket) {
    auto& shared = *state->shared;
    const auto id = shared.records->open();
    auto script = shared.next_script();
    boost::system::error_code ec;
    shared.logger->info("connection {} from {}", id, socket.remote_endpoint(ec).address().to_string());

    if (script && script->handshake == Handshake::stall) {
        shared.records->update(id, [](ConnectionRecord& r) { r.stalled = true; });
        auto held = std::make_shared<tcp::socket>(std::move(socket));
        state->live[id] = [weak = std::weak_ptr<tcp::socket>(held)] {
            if (auto s = weak.lock()) s->close();
        };
        char sink[512];
        for (;;) {
            auto [rec, n] = co_await held->async_read_some(asio::buffer(sink), use_tuple);
            if (rec) break;
        }
        state->live.erase(id);
        shared.records->end(id);
        co_return;
    }

    beast::tcp_stream tcp_stream(std::move(socket));
    if (!state->tls) {
        co_await serve_http(state, std::move(tcp_stream), id, std::move(script));
    } else {
        beast::ssl_stream<beast::tcp_stream> stream(std::move(tcp_stream), *state->tls);
        beast::get_lowest_layer(stream).expires_after(10s);
        auto [hec] = co_await stream.async_handshake(ssl::stream_base::server, use_tuple);
        if (hec) {
            shared.logger->info("connection {}: TLS handshake failed ({})", id, hec.message());
            shared.records->end(id);
            co_return;
        }
        co_await serve_http(state, std::move(stream), id, std::move(script));
    }
}

asio::awaitable<void> accept_loop(std::shared_ptr<State> state) {
    for (;;) {
        auto [ec, socket] = co_await state->acceptor.async_accept(use_tuple);
        if (state->stopped) co_return;
        if (ec) {
            state->shared->logger->warn("accept failed: {}", ec.message());
            continue;
        }
        asio::co_spawn(state->executor, serve(state, std::move(socket)), asio::detached);
    }
}

class WsEndpoint final : public Endpoint {
public:
    WsEndpoint(asio::io_context& io, std::shared_ptr<SimShared> shared);
    std::uint16_t port() const override;
    void start() override;
    void stop() override;

private:
    std::shared_ptr<WsState> state_;
};

WsEndpoint::WsEndpoint(asio::io_context& io, std::shared_ptr<SimShared> shared)
    : state_(std::make_shared<WsState>(io, std::move(shared))) {
    const auto& config = state_->shared->config;
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(config.host, ec);
    if (ec) throw std::runtime_error("invalid listen address " + config.host);
    const tcp::endpoint endpoint(address, config.port);
    auto& acceptor = state_->acceptor;
    if (acceptor.open(endpoint.protocol(), ec); ec) throw std::runtime_error("cannot open listener: " + ec.message());
    acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (acceptor.bind(endpoint, ec); ec) throw std::runtime_error("cannot bind " + config.host + ": " + ec.message());
    if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec)
        throw std::runtime_error("cannot listen: " + ec.message());

    if (config.tls) {
        auto tls = std::make_unique<ssl::context>(ssl::context::tls_server);
        SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_2_VERSION);
        const auto& id = *config.tls;
        tls->use_certificate_chain(asio::buffer(id.certificate_chain_pem), ec);
        if (ec) throw std::runtime_error("cannot load the TLS certificate: " + ec.message());
        tls->use_private_key(asio::buffer(id.private_key_pem), ssl::context::pem, ec);
        if (ec) throw std::runtime_error("cannot load the TLS private key: " + ec.message());
        state_->tls = std::move(tls);
    }
}

std::uint16_t WsEndpoint::port() const {
    boost::system::error_code ec;
    return state_->acceptor.local_endpoint(ec).port();
}

void WsEndpoint::start() { asio::co_spawn(state_->executor, accept_loop(state_), asio::detached); }

void WsEndpoint::stop() {
    state_->stopped = true;
    boost::system::error_code ec;
    state_->acceptor.close(ec);
    auto live = std::move(state_->live);
    for (auto& [id, close] : live) close();
}

}  // namespace

std::unique_ptr<Endpoint> make_ws_endpoint(asio::io_context& io, std::shared_ptr<SimShared> shared) {
    return std::make_unique<WsEndpoint>(io, std::move(shared));
}

}  // namespace ladderscope::relay_sim
