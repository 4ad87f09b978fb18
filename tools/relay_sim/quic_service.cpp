/*
 * Runs a QUIC listener and takes each connection through authentication before handing it to the
 * endpoint's own serve function. The accept loop starts one coroutine per connection, which opens
 * a record, takes a script, lists the connection as live and calls authenticate; only a returned
 * control stream leads on to the serve function. The coroutines share one State through
 * shared_ptr, so it lasts as long as any of them runs. Stopping sets the flag before closing
 * anything, because the accept loop uses it to tell shutdown from failure.
 */
#include "tools/relay_sim/quic_service.hpp"

#include <map>
#include <stdexcept>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "quic/listener.hpp"
#include "tools/relay_sim/auth_line.hpp"

namespace ladderscope::relay_sim {

namespace asio = boost::asio;

namespace {

constexpr std::uint64_t kNoError = 0;

struct State {
    State(asio::io_context& io, std::shared_ptr<SimShared> s, std::string k, ServeAuthenticated f)
        : executor(io.get_executor()), shared(std::move(s)), kind(std::move(k)), serve(std::move(f)) {}

    asio::any_io_executor executor;
    std::shared_ptr<SimShared> shared;
    std::string kind;
    ServeAuthenticated serve;
    quic::Listener listener;
    std::map<std::uint64_t, quic::Connection> live;  // open connections, closed on stop
    bool stopped = false;
};

// The auth line and its answer; the connection's control stream when the
// client may go on.
asio::awaitable<std::optional<quic::StreamId>> authenticate(State& state, quic::Connection& conn, std::uint64_t id,
                                                            const std::optional<ConnectionScript>& script) {
    auto& shared = *state.shared;
    auto& log = *shared.logger;
    auto control = co_await conn.accept_bidi_stream();
    if (!control) {
        log.info("connection {}: no control stream ({})", id, control.error());
        co_return std::nullopt;
    }
    // The stall comes before the auth line is read, so the client gets no answer; the coroutine
    // just waits until the connection closes.
    if (script && script->handshake == Handshake::stall) {
        shared.records->update(id, [](ConnectionRecord& r) { r.stalled = true; });
        co_await conn.wait_closed();
        co_return std::nullopt;
    }
    auto auth = co_await conn.read_line(*control, shared.config.max_client_message_bytes);
    if (!auth) {
        log.info("connection {}: no auth line ({})", id, auth.error());
        co_return std::nullopt;
    }
    shared.records->update(id, [&](ConnectionRecord& r) { r.auth_line = *auth; });

    // The auth line holds the key: only the verdict is ever logged.
    std::optional<std::string> refusal = check_auth_line(shared, *auth);
    // A script can refuse a line that passed the check, but a refusal from the check itself keeps
    // its own reason.
    if (!refusal && script && script->handshake == Handshake::refuse) refusal = "refused by script";
    std::string reply = auth_reply(refusal);
    // A scripted reply replaces the verdict as well as the text: one that contains "ok" in its
    // quotes counts as accepted, any other as refused, so the simulator goes on in line with what
    // the client was told.
    if (script && script->auth_reply) {
        reply = *script->auth_reply;
        refusal = reply.find("\"ok\"") == std::string::npos ? std::optional<std::string>("scripted reply")
                                                             : std::nullopt;
    }
    auto answered = co_await conn.write_all(*control, reply + "\n");
    // A failed write ends here too, but only a refusal is logged and recorded as one.
    if (!answered || refusal) {
        if (refusal) {
            log.info("connection {}: auth refused ({})", id, *refusal);
            shared.records->update(id, [](ConnectionRecord& r) { r.auth_refused = true; });
        }
        // The client ends the connection once it has read the answer.
        co_await conn.wait_closed();
        co_return std::nullopt;
    }
    shared.records->update(id, [](ConnectionRecord& r) { r.upgraded = true; });
    log.info("connection {}: authenticated", id);
    co_return *control;
}

asio::awaitable<void> serve(std::shared_ptr<State> state, quic::Connection conn) {
    auto& shared = *state->shared;
    const auto id = shared.records->open();
    auto script = shared.next_script();
    shared.logger->info("connection {} to the {} endpoint", id, state->kind);
    // Listed before authentication, so that stop also closes connections that are stalled or have
    // yet to send their auth line.
    state->live[id] = conn;
    const auto control = co_await authenticate(*state, conn, id, script);
    if (control) {
        // The script is moved only now, because authenticate reads it by reference.
        AuthenticatedConnection authenticated{conn, *control, id, std::move(script)};
        co_await state->serve(std::move(authenticated));
    }
    // Reached after a failed authentication as well as after a served session.
    state->live.erase(id);
    shared.records->end(id);
}

asio::awaitable<void> accept_loop(std::shared_ptr<State> state) {
    for (;;) {
        auto accepted = co_await state->listener.accept();
        // Checked before the result, so an accept that ends because stop closed the listener
        // returns without a warning.
        if (state->stopped) co_return;
        if (!accepted) {
            state->shared->logger->warn("{} accept failed: {}", state->kind, accepted.error());
            co_return;
        }
        asio::co_spawn(state->executor, serve(state, std::move(*accepted)), asio::detached);
    }
}

class QuicService final : public Endpoint {
public:
    QuicService(asio::io_context& io, std::shared_ptr<SimShared> shared, std::uint16_t port, std::string alpn,
                std::string kind, ServeAuthenticated serve)
        : state_(std::make_shared<State>(io, std::move(shared), std::move(kind), std::move(serve))) {
        const auto& config = state_->shared->config;
        if (!config.tls) throw std::runtime_error("the " + state_->kind + " endpoint needs a TLS certificate and key");
        boost::system::error_code ec;
        // Takes only a literal IP address; a host name such as "localhost" throws.
        const auto address = asio::ip::make_address(config.host, ec);
        if (ec) throw std::runtime_error("invalid listen address " + config.host);
        quic::ServerConfig server{config.tls->certificate_chain_pem, config.tls->private_key_pem, {std::move(alpn)},
                                  quic::ConnectionOptions{}};
        // Binding in the constructor lets port() report the bound port before start(), also when
        // port 0 left the choice to the system.
        auto bound = quic::Listener::bind(state_->executor, asio::ip::udp::endpoint(address, port), std::move(server));
        if (!bound) throw std::runtime_error("cannot serve " + state_->kind + ": " + bound.error());
        state_->listener = std::move(*bound);
    }

    std::uint16_t port() const override { return state_->listener.local_endpoint().port(); }

    void start() override { asio::co_spawn(state_->executor, accept_loop(state_), asio::detached); }

    void stop() override {
        state_->stopped = true;
        // Taken out of the shared state first, so a session that ends and erases its id cannot
        // disturb the loop below.
        auto live = std::move(state_->live);
        for (auto& [id, conn] : live) conn.close(kNoError, "relay stopping");
        state_->listener.close();
    }

private:
    std::shared_ptr<State> state_;
};

}  // namespace

std::unique_ptr<Endpoint> make_quic_service(asio::io_context& io, std::shared_ptr<SimShared> shared,
                                            std::uint16_t port, std::string alpn, std::string kind,
                                            ServeAuthenticated serve) {
    return std::make_unique<QuicService>(io, std::move(shared), port, std::move(alpn), std::move(kind),
                                         std::move(serve));
}

}  // namespace ladderscope::relay_sim
