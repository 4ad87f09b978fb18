#include "tools/relay_sim/endpoint.hpp"

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/endian/conversion.hpp>

#include "relay/quic_client.hpp"
#include "tools/relay_sim/client_market.hpp"
#include "tools/relay_sim/quic_service.hpp"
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

// The length is a parameter rather than bytes.size(), so a caller can declare one that differs
// from the payload. It is written big-endian: 258 goes out as the bytes 0, 0, 1, 2.
std::string length_prefixed(std::uint32_t length, const std::vector<std::uint8_t>& bytes) {
    std::string out(4, '\0');
    boost::endian::store_big_u32(reinterpret_cast<unsigned char*>(out.data()), length);
    out.append(bytes.begin(), bytes.end());
    return out;
}

}  // namespace

namespace {

class QuicPeer final : public RelayPeer {
public:
    QuicPeer(const asio::any_io_executor& executor, const SimShared& shared, quic::Connection conn,
             quic::StreamId control, std::uint64_t id)
        : RelayPeer(executor, shared.records, id, shared.logger),
          conn_(std::move(conn)),
          control_(control),
          max_line_(shared.config.max_client_message_bytes),
          stream_share_(shared.config.quic ? shared.config.quic->stream_share : 0.0) {}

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

    // After go_silent no close is sent and this only waits for the client to leave. The predicate
    // is never true, so wait_until returns once on_gone has run.
    asio::awaitable<void> close() override {
        if (can_send()) conn_.close(kNoError, "closed by the relay");
        co_await wait_until([](const ClientRequests&) { return false; });
    }

    // Does not ask can_send, so a silent peer can still be dropped.
    void drop() override { conn_.close(kDropped, "dropped by the relay"); }

    // The transport goes on acknowledging packets (that is ngtcp2's, not the
    // relay's), but no message or line reaches the client any more.
    void go_silent() override {
        if (silent_ || requests().gone) return;
        silent_ = true;
        log().info("connection {}: silent from now on", id());
    }

    // Takes a shared_ptr because the coroutine runs detached and may outlive serve_market, which
    // holds the other reference.
    static asio::awaitable<void> read_loop(std::shared_ptr<QuicPeer> self) {
        for (;;) {
            auto line = co_await self->conn_.read_line(self->control_, self->max_line_);
            if (!line) break;
            // Lines are still read while silent, so the loop notices the end of the stream, but
            // they are discarded.
            if (!self->silent_) self->on_text(*line);
        }
        // The control stream can end before the connection does; the peer counts as gone only when
        // the connection itself has closed.
        co_await self->conn_.wait_closed();
        self->on_gone();
    }

private:
    bool can_send() const { return !requests().gone && !silent_; }

    // `any` follows the configured share of streams, spread evenly.
    bool as_stream(std::size_t size, Carrier carrier) {
        // Size wins over the requested carrier: 1101 bytes go as a stream even when a datagram was
        // asked for. Neither large messages nor explicit choices touch the share credit.
        if (size > kMaxDatagramBytes || carrier == Carrier::stream) return true;
        if (carrier == Carrier::datagram) return false;
        // With a share of 0.25 the credit reaches 1.0 on every fourth message, which goes as a
        // stream and leaves 0; a share of 0 never picks a stream here.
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

// After the auth line: the subscriptions, then the script or the market.
asio::awaitable<void> serve_market(std::shared_ptr<SimShared> shared, asio::any_io_executor executor,
                                   AuthenticatedConnection c) {
    auto peer = std::make_shared<QuicPeer>(executor, *shared, c.conn, c.control, c.id);
    asio::co_spawn(executor, QuicPeer::read_loop(peer), asio::detached);
    auto end = ScriptEnd::market;
    if (c.script) end = co_await run_script(*peer, c.script->steps);
    if (end == ScriptEnd::market) {
        co_await run_client_market(*peer, *shared, c.id);
    } else if (end == ScriptEnd::finished) {
        co_await peer->wait_until([](const ClientRequests&) { return false; });
    }
}

}  // namespace

std::unique_ptr<Endpoint> make_quic_endpoint(asio::io_context& io, std::shared_ptr<SimShared> shared) {
    const std::uint16_t port = shared->config.quic ? shared->config.quic->port : 0;
    // The lambda is not itself a coroutine; it copies shared and executor into serve_market's
    // parameters, so a running session does not depend on the lambda's captures.
    ServeAuthenticated serve = [shared, executor = io.get_executor()](AuthenticatedConnection c) {
        return serve_market(shared, executor, std::move(c));
    };
    return make_quic_service(io, shared, port, std::string(kQuicAlpn), "QUIC", std::move(serve));
}

}  // namespace ladderscope::relay_sim
