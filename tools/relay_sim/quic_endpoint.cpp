#include "tools/relay_sim/quic_endpoint.hpp"

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <openssl/crypto.h>

#include "quic/listener.hpp"
#include "relay/quic_client.hpp"
#include "tools/relay_sim/market_session.hpp"
#include "tools/relay_sim/script_runner.hpp"

namespace ladderscope::relay_sim {

namespace asio = boost::asio;

namespace {

// A datagram must fit in one packet (at least 1200 bytes of UDP payload, less
// the packet's own header and the frame's); larger messages go as streams.
constexpr std::size_t kMaxDatagramBytes = 1100;
constexpr std::uint64_t kNoError = 0;
constexpr std::uint64_t kDropped = 1;

std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string length_prefixed(std::uint32_t length, const std::vector<std::uint8_t>& bytes) {
    std::string out;
    out.reserve(4 + bytes.size());
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(length >> shift));
    out.append(bytes.begin(), bytes.end());
    return out;
}

// Why an auth line is refused; nothing when it is accepted.
std::optional<std::string> check_auth_line(const SimShared& shared, const std::string& line) {
    boost::system::error_code ec;
    const auto value = boost::json::parse(line, ec);
    const auto* object = ec ? nullptr : value.if_object();
    const auto* action = object ? object->if_contains("action") : nullptr;
    if (!action || !action->is_string() || action->get_string() != "auth") return "expected an auth line";
    if (!shared.config.api_key) return std::nullopt;
    const auto* key = object->if_contains("api_key");
    if (!key || !key->is_string() || key->get_string().empty()) return "missing api_key";
    const auto& presented = key->get_string();
    const auto& expected = *shared.config.api_key;
    if (presented.size() != expected.size() || CRYPTO_memcmp(presented.data(), expected.data(), expected.size()) != 0)
        return "invalid api_key";
    return std::nullopt;
}

// Suspends until the connection is over, whoever ends it.
asio::awaitable<void> hold_until_closed(quic::Connection& conn) {
    while (!conn.is_closed()) co_await conn.wait_incoming();
}

}  // namespace

struct QuicEndpoint::State {
    State(asio::io_context& io, std::shared_ptr<SimShared> s) : executor(io.get_executor()), shared(std::move(s)) {}

    asio::any_io_executor executor;
    std::shared_ptr<SimShared> shared;
    quic::Listener listener;
    std::map<std::uint64_t, std::function<void()>> live;  // closers of open connections
    bool stopped = false;
};

namespace {

using State = QuicEndpoint::State;

class QuicPeer final : public RelayPeer {
public:
    QuicPeer(quic::Connection conn, quic::StreamId control, const std::shared_ptr<State>& state, std::uint64_t id)
        : RelayPeer(state->executor, state->shared->records, id, state->shared->logger),
          conn_(std::move(conn)),
          control_(control),
          max_line_(state->shared->config.max_client_message_bytes),
          stream_share_(state->shared->config.quic ? state->shared->config.quic->stream_share : 0.0) {}

    asio::awaitable<bool> send_data(std::vector<std::uint8_t> bytes, Carrier carrier) override {
        const bool sent = co_await send_one(bytes, carrier);
        co_return sent;
    }

    // Datagrams are packed several to a packet by the connection's writer, so
    // one at a time costs nothing here.
    asio::awaitable<bool> send_data_batch(const std::vector<std::vector<std::uint8_t>>& messages) override {
        for (const auto& m : messages) {
            const bool sent = co_await send_one(m, Carrier::any);
            if (!sent) co_return false;
        }
        co_return true;
    }

    asio::awaitable<bool> send_stream_frame(std::uint32_t declared_length, std::vector<std::uint8_t> bytes) override {
        if (!can_send()) co_return false;
        const bool sent = co_await send_stream(length_prefixed(declared_length, bytes));
        co_return sent;
    }

    // The QUIC relay has no text messages: the WebSocket feed's status and
    // ping texts have no place here and are left out.
    asio::awaitable<bool> send_text(std::string) override { co_return can_send(); }
    asio::awaitable<bool> send_ping_frame(std::string) override { co_return false; }

    asio::awaitable<void> close() override {
        if (can_send()) conn_.close(kNoError, "closed by the relay");
        co_await wait_until([](const ClientRequests&) { return false; });
    }

    void drop() override { conn_.close(kDropped, "dropped by the relay"); }

    // The transport goes on acknowledging packets (that is ngtcp2's, not the
    // relay's), but no message or line reaches the client any more.
    void go_silent() override {
        if (silent_ || requests().gone) return;
        silent_ = true;
        log().info("connection {}: silent from now on", id());
    }

    static asio::awaitable<void> read_loop(std::shared_ptr<QuicPeer> self) {
        for (;;) {
            auto line = co_await self->conn_.read_line(self->control_, self->max_line_);
            if (!line) break;
            if (!self->silent_) self->on_text(*line);
        }
        co_await hold_until_closed(self->conn_);
        self->on_gone();
    }

private:
    bool can_send() const { return !requests().gone && !silent_; }

    // `any` follows the configured share of streams, spread evenly.
    bool as_stream(std::size_t size, Carrier carrier) {
        if (size > kMaxDatagramBytes || carrier == Carrier::stream) return true;
        if (carrier == Carrier::datagram) return false;
        share_credit_ += stream_share_;
        if (share_credit_ < 1.0) return false;
        share_credit_ -= 1.0;
        return true;
    }

    asio::awaitable<bool> send_one(const std::vector<std::uint8_t>& bytes, Carrier carrier) {
        if (!can_send()) co_return false;
        if (as_stream(bytes.size(), carrier)) {
            const bool sent = co_await send_stream(length_prefixed(static_cast<std::uint32_t>(bytes.size()), bytes));
            co_return sent;
        }
        auto sent = co_await conn_.write_datagram(as_text(bytes));
        co_return static_cast<bool>(sent);
    }

    asio::awaitable<bool> send_stream(std::string framed) {
        auto stream = co_await conn_.open_uni_stream();
        if (!stream) co_return false;
        auto written = co_await conn_.write_all(*stream, std::move(framed));
        if (!written) co_return false;
        co_return static_cast<bool>(conn_.finish(*stream));
    }

    quic::Connection conn_;
    quic::StreamId control_;
    std::size_t max_line_;
    double stream_share_;
    double share_credit_ = 0.0;
    bool silent_ = false;
};

asio::awaitable<void> serve(std::shared_ptr<State> state, quic::Connection conn) {
    auto& shared = *state->shared;
    auto& log = *shared.logger;
    const auto id = shared.records->open();
    auto script = shared.next_script();
    log.info("connection {} over QUIC", id);
    state->live[id] = [conn]() mutable { conn.close(kNoError, "relay stopping"); };
    auto finish = [&] {
        state->live.erase(id);
        shared.records->end(id);
    };

    auto control = co_await conn.accept_bidi_stream();
    if (!control) {
        log.info("connection {}: no control stream ({})", id, control.error());
        finish();
        co_return;
    }
    if (script && script->handshake == Handshake::stall) {
        shared.records->update(id, [](ConnectionRecord& r) { r.stalled = true; });
        co_await hold_until_closed(conn);
        finish();
        co_return;
    }
    auto auth = co_await conn.read_line(*control, shared.config.max_client_message_bytes);
    if (!auth) {
        log.info("connection {}: no auth line ({})", id, auth.error());
        finish();
        co_return;
    }
    shared.records->update(id, [&](ConnectionRecord& r) { r.auth_line = *auth; });

    // The auth line holds the key: only the verdict is ever logged.
    std::string reply = R"({"status":"ok"})";
    std::optional<std::string> refusal = check_auth_line(shared, *auth);
    if (!refusal && script && script->handshake == Handshake::refuse) refusal = "refused by script";
    if (refusal) reply = R"({"status":"error","message":")" + *refusal + R"("})";
    if (script && script->auth_reply) {
        reply = *script->auth_reply;
        refusal = reply.find("\"ok\"") == std::string::npos ? std::optional<std::string>("scripted reply")
                                                             : std::nullopt;
    }
    auto answered = co_await conn.write_all(*control, reply + "\n");
    if (!answered || refusal) {
        if (refusal) {
            log.info("connection {}: auth refused ({})", id, *refusal);
            shared.records->update(id, [](ConnectionRecord& r) { r.auth_refused = true; });
        }
        // The client ends the connection once it has read the answer.
        co_await hold_until_closed(conn);
        finish();
        co_return;
    }
    shared.records->update(id, [](ConnectionRecord& r) { r.upgraded = true; });
    log.info("connection {}: authenticated", id);

    auto peer = std::make_shared<QuicPeer>(conn, *control, state, id);
    asio::co_spawn(state->executor, QuicPeer::read_loop(peer), asio::detached);
    auto end = ScriptEnd::market;
    if (script) end = co_await run_script(*peer, script->steps);
    if (end == ScriptEnd::market) {
        co_await run_market_session(*peer, shared.config.market, shared.base_seed + id, shared.market_paused);
    } else if (end == ScriptEnd::finished) {
        co_await peer->wait_until([](const ClientRequests&) { return false; });
    }
    state->live.erase(id);
}

asio::awaitable<void> accept_loop(std::shared_ptr<State> state) {
    for (;;) {
        auto accepted = co_await state->listener.accept();
        if (state->stopped) co_return;
        if (!accepted) {
            state->shared->logger->warn("QUIC accept failed: {}", accepted.error());
            co_return;
        }
        asio::co_spawn(state->executor, serve(state, std::move(*accepted)), asio::detached);
    }
}

}  // namespace

QuicEndpoint::QuicEndpoint(asio::io_context& io, std::shared_ptr<SimShared> shared)
    : state_(std::make_shared<State>(io, std::move(shared))) {
    const auto& config = state_->shared->config;
    if (!config.tls) throw std::runtime_error("the QUIC endpoint needs a TLS certificate and key");
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(config.host, ec);
    if (ec) throw std::runtime_error("invalid listen address " + config.host);
    quic::ServerConfig server{config.tls->certificate_chain_pem, config.tls->private_key_pem,
                              {std::string(kQuicAlpn)}, quic::ConnectionOptions{}};
    auto bound = quic::Listener::bind(state_->executor, asio::ip::udp::endpoint(address, config.quic->port),
                                      std::move(server));
    if (!bound) throw std::runtime_error("cannot serve QUIC: " + bound.error());
    state_->listener = std::move(*bound);
}

QuicEndpoint::~QuicEndpoint() = default;

std::uint16_t QuicEndpoint::port() const { return state_->listener.local_endpoint().port(); }

void QuicEndpoint::start() { asio::co_spawn(state_->executor, accept_loop(state_), asio::detached); }

void QuicEndpoint::stop() {
    state_->stopped = true;
    auto live = std::move(state_->live);
    for (auto& [id, close] : live) close();
    state_->listener.close();
}

}  // namespace ladderscope::relay_sim
