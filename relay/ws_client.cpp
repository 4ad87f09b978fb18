#include "relay/ws_client.hpp"

#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "async/task_failure.hpp"
#include "async/wait_or_stop.hpp"
#include "base/logging.hpp"
#include "contract/ws_url.hpp"
#include "relay/control_messages.hpp"
#include "relay/dispatch.hpp"
#include "relay/envelope_decoder.hpp"
#include "relay/sequence_tracker.hpp"
#include "relay/ws_connection.hpp"

namespace ladderscope {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

enum class StreamEnd {
    lost,           // close, end of stream or error: reconnect
    stopped,        // the stop signal turned true
    receiver_gone,  // nobody takes the records any more
};

asio::awaitable<void> handle_text(WsConnection& conn, const std::string& text, spdlog::logger& log) {
    boost::system::error_code ec;
    const boost::json::value value = boost::json::parse(text, ec);
    if (ec) co_return;  // not JSON: ignored without a word
    const boost::json::string* type = nullptr;
    if (const auto* object = value.if_object()) {
        if (const auto* member = object->if_contains("type")) type = member->if_string();
    }
    if (type && *type == "Ping") {
        (void)co_await conn.send_text(ws_pong_message());
    } else if (type && *type == "Status") {
        log.debug("L2 WS status message: {}", text);
    } else {
        log.debug("L2 WS unknown text message: {}", text);
    }
}

// Shared by a receive loop and its stop watcher.
struct StreamStop {
    bool stopped = false;   // the watcher saw the stop signal turn true
    bool watching = false;  // the watcher is still running
    asio::cancellation_signal cancel_watch;
};

// One watcher per connection, so that the receive loop needs no race against
// the stop signal for every message. When the signal turns true it starts the
// closing handshake, which ends the loop's pending read; the loop then sees
// the mark and ends. Ends quietly when cancelled.
asio::awaitable<void> close_on_stop(std::shared_ptr<WsConnection> conn, StopWatcher stop,
                                    std::shared_ptr<StreamStop> mark, std::string symbol) {
    struct Finished {
        StreamStop& mark;
        ~Finished() { mark.watching = false; }
    };
    const Finished finished{*mark};
    for (;;) {
        co_await stop.wait_changed();
        const auto cancel = co_await asio::this_coro::cancellation_state;
        if (cancel.cancelled() != asio::cancellation_type::none) co_return;
        if (!stop.mark_seen()) continue;
        log::target(log::ws_client).info("L2 WS task: shutdown signal for {}, closing", symbol);
        mark->stopped = true;
        conn->close();
        co_return;
    }
}

// Starts the stop watcher, and cancels it when the receive loop ends,
// whichever way.
class StopWatch {
public:
    StopWatch(const asio::any_io_executor& ex, const std::shared_ptr<WsConnection>& conn, const StopWatcher& stop,
              const std::string& symbol)
        : mark_(std::make_shared<StreamStop>()) {
        mark_->watching = true;
        asio::co_spawn(
            ex, close_on_stop(conn, stop, mark_, symbol),
            asio::bind_cancellation_slot(mark_->cancel_watch.slot(), LogFailure("WebSocket stop watcher")));
    }
    ~StopWatch() {
        if (mark_->watching) mark_->cancel_watch.emit(asio::cancellation_type::terminal);
    }
    StopWatch(const StopWatch&) = delete;
    StopWatch& operator=(const StopWatch&) = delete;
    bool stopped() const { return mark_->stopped; }

private:
    std::shared_ptr<StreamStop> mark_;
};

// The watcher has handled the changes made while streaming; those to false
// were ignored. A true one is left for the reconnect wait to see.
void forget_false_changes(StopWatcher& stop) {
    if (!stop.value()) stop.mark_seen();
}

asio::awaitable<StreamEnd> stream_messages(const std::shared_ptr<WsConnection>& conn_ptr, StopWatcher& stop,
                                           FeedSenders& senders, const std::string& symbol,
                                           const std::string& tried, FeedHealth& health, spdlog::logger& log) {
    auto& conn = *conn_ptr;
    SequenceTracker tracker;
    if (stop.has_changed() && stop.mark_seen()) {
        log.info("L2 WS task: shutdown signal for {}, closing", symbol);
        conn.close();
        co_return StreamEnd::stopped;
    }
    const auto executor = co_await asio::this_coro::executor;
    const StopWatch watch(executor, conn_ptr, stop, symbol);

    WsIncoming in;
    for (;;) {
        // While the relay streams, most messages have been read already and
        // are taken without suspending.
        if (!conn.try_receive(in)) {
            in = co_await conn.receive();
            if (watch.stopped()) co_return StreamEnd::stopped;
        }
        switch (in.kind) {
            case WsIncoming::Kind::binary: {
                ++health.received;
                auto envelope = decode_envelope(in.bytes);
                if (!envelope) {
                    ++health.undecodable;
                    log.debug("Failed to decode msgpack L2 message: {}", envelope.error());
                    break;
                }
                if (carries_depth(envelope->message)) ++health.depth_received;
                health.note_gap(check_sequence(tracker, envelope->seq, kWsGapText, log::ws_client));
                std::optional<bool> delivered = try_dispatch_message(envelope->message, senders);
                if (!delivered) {
                    const bool waited = co_await dispatch_message(envelope->message, senders);
                    delivered = waited;
                    if (watch.stopped()) co_return StreamEnd::stopped;
                }
                if (!*delivered) {
                    log.debug("Receiver dropped, closing WS");
                    conn.close();
                    co_return StreamEnd::receiver_gone;
                }
                break;
            }
            case WsIncoming::Kind::text:
                co_await handle_text(conn, in.text, log);
                break;
            case WsIncoming::Kind::closed:
                health.note_fault(FeedFault::lost, tried, "the relay closed the connection");
                forget_false_changes(stop);
                co_return StreamEnd::lost;
            case WsIncoming::Kind::error:
                log.error("L2 WS error: {}", in.text);
                health.note_fault(FeedFault::lost, tried, in.text);
                forget_false_changes(stop);
                co_return StreamEnd::lost;
        }
    }
}

}  // namespace

asio::awaitable<void> run_ws_client(std::string symbol, std::string url, bool luld_enabled, StopWatcher stop,
                                    FeedSenders senders, WsClientOptions options) {
    auto& log = log::target(log::ws_client);
    const auto executor = co_await asio::this_coro::executor;
    const std::string shown_url = redact_url_secrets(url);
    const std::string tried = shown_target(url);
    const auto parsed = parse_ws_url(url);
    const WsConnectionLimits limits{options.handshake_timeout, options.max_message_bytes, options.idle_timeout};
    std::shared_ptr<WsTlsContext> tls;  // made once, on the first secure attempt
    const auto health_record = options.health ? options.health : std::make_shared<FeedHealth>();
    FeedHealth& health = *health_record;

    for (;;) {
        if (stop.mark_seen()) {
            log.info("L2 WS task: shutdown before connect for {}", symbol);
            co_return;
        }

        if (!parsed) {
            health.note_fault(FeedFault::bad_setting, tried, parsed.error());
            log.warn("L2 WS connect failed ({}): {}", shown_url, parsed.error());
        } else {
            if (parsed->secure && !tls) tls = std::make_shared<WsTlsContext>();
            auto conn = std::make_shared<WsConnection>(executor, tls, *parsed, limits);
            auto connected = co_await (conn->connect() || stop.wait_changed());
            if (connected.index() == 1) {
                log.info("L2 WS task: shutdown during connect for {}", symbol);
                conn->abandon();
                co_return;
            }
            if (const auto& result = std::get<0>(connected); !result) {
                health.note_fault(conn->connect_fault(), tried, result.error());
                log.warn("L2 WS connect failed ({}): {}", shown_url, result.error());
            } else {
                const auto subscribed = co_await conn->send_text(ws_subscribe_message(symbol));
                if (!subscribed) {
                    log.warn("L2 WS subscribe send failed: {}", subscribed.error());
                    health.note_fault(FeedFault::lost, tried, subscribed.error());
                    conn.reset();
                    health.note_reconnect();
                    if (co_await wait_or_stop(options.reconnect_delay, stop)) co_return;
                    continue;
                }
                if (luld_enabled) {
                    const auto luld = co_await conn->send_text(ws_subscribe_luld_message(symbol));
                    if (!luld) log.warn("L2 WS LULD subscribe send failed: {}", luld.error());
                }
                log.info("L2 WS connected, subscribed to {}{}", symbol, luld_enabled ? " (with LULD)" : "");
                health.note_up();

                const StreamEnd end = co_await stream_messages(conn, stop, senders, symbol, tried, health, log);
                if (end != StreamEnd::lost) co_return;
            }
        }

        log.info("L2 WS disconnected for {}, reconnecting in 5s...", symbol);
        health.note_reconnect();
        if (co_await wait_or_stop(options.reconnect_delay, stop)) co_return;
    }
}

}  // namespace ladderscope
