#include "relay/quic_client.hpp"

#include <deque>
#include <optional>
#include <span>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/endian/conversion.hpp>

#include "async/wait_any.hpp"
#include "async/wait_or_stop.hpp"
#include "base/logging.hpp"
#include "relay/control_messages.hpp"
#include "relay/dispatch.hpp"
#include "relay/envelope_decoder.hpp"
#include "relay/quic_auth.hpp"
#include "relay/quic_url.hpp"

namespace ladderscope {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

enum class Delivery { delivered, receiver_gone };

// "1.2.3.4:4433", "[::1]:4433".
std::string socket_address_text(const asio::ip::udp::endpoint& address) {
    const std::string ip = address.address().to_string();
    return (address.address().is_v6() ? "[" + ip + "]" : ip) + ":" + std::to_string(address.port());
}

std::span<const std::uint8_t> as_bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Decodes one relay message and hands its records on; an undecodable one is
// skipped with a debug line.
asio::awaitable<Delivery> deliver(const std::string& bytes, const char* what, FeedSenders& senders,
                                  SequenceTracker& tracker, FeedHealth& health, spdlog::logger& log) {
    ++health.received;
    auto envelope = decode_envelope(as_bytes(bytes));
    if (!envelope) {
        ++health.undecodable;
        log.debug("Failed to decode QUIC {}: {}", what, envelope.error());
        co_return Delivery::delivered;
    }
    if (carries_depth(envelope->message)) ++health.depth_received;
    (void)check_sequence(tracker, envelope->seq, kQuicGapText, log::quic_client);
    count_sequence(tracker, envelope->seq, health);
    std::optional<bool> delivered = try_dispatch_message(envelope->message, senders);
    if (!delivered) {
        const bool waited = co_await dispatch_message(envelope->message, senders);
        delivered = waited;
    }
    co_return *delivered ? Delivery::delivered : Delivery::receiver_gone;
}

// A relay stream being read: one message, a 4-byte big-endian length, then
// that many bytes. Streams are read as their bytes come, never waited on,
// so a stalled one holds up neither the datagrams nor the other streams,
// nor the stop.
struct StreamInProgress {
    quic::StreamId id;
    std::optional<std::uint32_t> length;
};

enum class StreamStep { waiting, done };

// Takes what `stream` holds so far; the message, once whole, goes to
// `message`. A stream that fails or ends early is dropped without a word.
StreamStep advance_stream(quic::Connection& conn, StreamInProgress& stream, std::optional<std::string>& message,
                          FeedHealth& health, spdlog::logger& log) {
    if (!stream.length) {
        auto header = conn.try_read_exactly(stream.id, 4);
        if (!header) return StreamStep::waiting;
        if (!*header) return StreamStep::done;
        stream.length = boost::endian::load_big_u32(reinterpret_cast<const unsigned char*>((*header)->data()));
        if (*stream.length > kMaxQuicStreamMessage) {
            ++health.received;  // a message that is skipped unread
            ++health.undecodable;
            log.warn("QUIC reliable stream payload too large: {} bytes", *stream.length);
            conn.drop_stream(stream.id);
            return StreamStep::done;
        }
    }
    auto payload = conn.try_read_exactly(stream.id, *stream.length);
    if (!payload) return StreamStep::waiting;
    // Anything after the one message is not read.
    conn.drop_stream(stream.id);
    if (*payload) message = std::move(**payload);
    return StreamStep::done;
}

// What a failed handshake says about the relay's side.
FeedFault connect_fault(quic::CloseKind kind) {
    switch (kind) {
        case quic::CloseKind::handshake_timeout:
        case quic::CloseKind::idle: return FeedFault::timed_out;
        case quic::CloseKind::tls: return FeedFault::tls;
        case quic::CloseKind::peer_application:
        case quic::CloseKind::peer_transport: return FeedFault::refused;
        case quic::CloseKind::socket: return FeedFault::unreachable;
        default: return FeedFault::other;
    }
}

}  // namespace

asio::awaitable<Expected<void>> run_quic_connection(const QuicClientStart& start, StopWatcher& stop,
                                                    FeedSenders& senders, SequenceTracker& tracker,
                                                    const QuicClientOptions& options) {
    auto& log = log::target(log::quic_client);
    FeedHealth scratch;  // counts nobody reads, when the session gave no record
    FeedHealth& health = options.health ? *options.health : scratch;
    const std::string tried = shown_target(start.quic_url);
    FeedFault resolve_fault = FeedFault::none;
    auto target = co_await resolve_quic_url(start.quic_url, &resolve_fault);
    if (!target) {
        health.note_fault(resolve_fault, tried, target.error());
        co_return make_error(target.error());
    }

    const auto executor = co_await asio::this_coro::executor;
    std::vector<std::string> alpn{std::string(kQuicAlpn)};
    quic::CloseKind close_kind = quic::CloseKind::open;
    auto connected = co_await quic::connect(executor, target->address, target->server_name, std::move(alpn),
                                            options.trust, stop, options.connection, &close_kind);
    if (!connected) {
        if (connected.error() == quic::connect_stopped) co_return Expected<void>{};
        health.note_fault(connect_fault(close_kind), tried, connected.error());
        co_return make_error(connected.error());
    }
    quic::Connection conn = std::move(*connected);
    log.info("L2 QUIC: connected to {}", socket_address_text(target->address));

    const std::string api_key = start.api_key.value_or("");
    // A stop is obeyed while the relay takes its time to answer, too.
    auto answered = co_await (exchange_auth_line(conn, api_key) || stop.wait_changed());
    if (answered.index() == 1) {
        conn.close(0, "shutdown");
        co_return Expected<void>{};
    }
    auto auth = std::move(std::get<0>(answered));
    if (!auth) {
        health.note_fault(FeedFault::lost, tried, auth.error());
        co_return make_error(auth.error());
    }
    if (!is_ok_reply(auth->reply)) {
        health.note_fault(FeedFault::auth_refused, tried, "QUIC auth failed: " + auth->reply);
        co_return make_error("QUIC auth failed: " + auth->reply);
    }
    const quic::StreamId control = auth->stream;

    auto sent = co_await conn.write_all(control, subscribe_line(start.symbol));
    if (!sent) co_return make_error(sent.error());
    if (start.luld_enabled) {
        sent = co_await conn.write_all(control, subscribe_luld_line(start.symbol));
        if (!sent) co_return make_error(sent.error());
    }
    log.info("L2 QUIC: authenticated and subscribed to {}{}", start.symbol,
             start.luld_enabled ? " (with LULD)" : "");
    health.note_up();
    // The connection's own count of dropped datagrams starts at 0; the
    // session's counts on from what earlier connections dropped.
    const std::uint64_t dropped_before = health.datagrams_dropped;

    // Fixed priority on every pass: the stop signal, then datagrams, then
    // streams; the wait consumes nothing, so no message is lost to it.
    std::deque<StreamInProgress> streams;
    for (;;) {
        health.datagrams_dropped = dropped_before + conn.dropped_datagrams();
        if (stop.has_changed()) {
            if (stop.mark_seen()) {
                log.info("L2 QUIC: shutdown signal for {}", start.symbol);
                conn.close(0, "shutdown");
                co_return Expected<void>{};
            }
            continue;
        }
        if (auto datagram = conn.try_receive_datagram()) {
            const Delivery d = co_await deliver(*datagram, "datagram", senders, tracker, health, log);
            if (d == Delivery::receiver_gone) co_return Expected<void>{};
            continue;
        }
        while (auto accepted = conn.try_accept_uni_stream()) streams.push_back(StreamInProgress{*accepted, {}});
        std::optional<std::string> message;
        bool progressed = false;
        for (auto it = streams.begin(); it != streams.end() && !progressed;) {
            if (advance_stream(conn, *it, message, health, log) == StreamStep::waiting) {
                ++it;
                continue;
            }
            streams.erase(it);
            progressed = true;  // one stream at a time, then the stop and the datagrams again
        }
        if (message) {
            const Delivery d = co_await deliver(*message, "stream payload", senders, tracker, health, log);
            if (d == Delivery::receiver_gone) co_return Expected<void>{};
        }
        if (progressed) continue;
        if (conn.is_closed()) {
            const std::string text = conn.close_reason();
            health.note_fault(FeedFault::lost, tried, text);
            log.error("QUIC datagram read error: {}", text);
            co_return make_error("QUIC datagram read error: " + text);
        }
        co_await wait_any(stop.wait_changed(), conn.wait_incoming());
    }
}

asio::awaitable<void> run_quic_client(QuicClientStart start, StopWatcher stop, FeedSenders senders,
                                      QuicClientOptions options) {
    auto& log = log::target(log::quic_client);
    for (;;) {
        if (stop.mark_seen()) {
            log.info("L2 QUIC task: shutdown before connect for {}", start.symbol);
            co_return;
        }
        SequenceTracker tracker;
        const auto result = co_await run_quic_connection(start, stop, senders, tracker, options);
        if (result) {
            log.info("L2 QUIC: clean disconnect for {}", start.symbol);
        } else {
            log.warn("L2 QUIC connection error for {}: {}", start.symbol, result.error());
        }
        if (stop.value()) co_return;
        if (options.health && options.health->reason.empty()) {
            options.health->note_fault(FeedFault::lost, shown_target(start.quic_url), "the relay ended the connection");
        }

        log.info("L2 QUIC disconnected for {}, reconnecting in 3s...", start.symbol);
        if (options.health) options.health->note_reconnect();
        const bool stopped = co_await wait_or_stop(options.reconnect_delay, stop);
        if (stopped) co_return;
    }
}

}  // namespace ladderscope
