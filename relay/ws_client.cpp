#include "relay/ws_client.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "app/logging.hpp"
#include "relay/control_messages.hpp"
#include "relay/dispatch.hpp"
#include "relay/envelope_decoder.hpp"
#include "relay/sequence_tracker.hpp"
#include "relay/ws_connection.hpp"
#include "relay/ws_url.hpp"

namespace ladderscope {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

enum class StreamEnd {
    lost,           // close, end of stream or error: reconnect
    stopped,        // the stop signal turned true
    receiver_gone,  // nobody takes the records any more
};

// True when the stop signal changed (whatever to) before `delay` passed.
asio::awaitable<bool> wait_or_stop(std::chrono::steady_clock::duration delay, StopWatcher& stop) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    auto r = co_await (timer.async_wait(asio::as_tuple(asio::use_awaitable)) || stop.wait_changed());
    co_return r.index() == 1;
}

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

asio::awaitable<StreamEnd> stream_messages(WsConnection& conn, StopWatcher& stop, FeedSenders& senders,
                                           const std::string& symbol, spdlog::logger& log) {
    SequenceTracker tracker;
    for (;;) {
        auto next = co_await (conn.receive() || stop.wait_changed());
        if (next.index() == 1) {
            if (!stop.mark_seen()) continue;
            log.info("L2 WS task: shutdown signal for {}, closing", symbol);
            conn.close();
            co_return StreamEnd::stopped;
        }
        WsIncoming& in = std::get<0>(next);
        switch (in.kind) {
            case WsIncoming::Kind::binary: {
                const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(in.data.data()),
                                                          in.data.size());
                auto envelope = decode_envelope(bytes);
                if (!envelope) {
                    log.debug("Failed to decode msgpack L2 message: {}", envelope.error());
                    break;
                }
                check_sequence(tracker, envelope->seq, kWsGapText, log::ws_client);
                if (!co_await dispatch_message(envelope->message, senders)) {
                    log.debug("Receiver dropped, closing WS");
                    conn.close();
                    co_return StreamEnd::receiver_gone;
                }
                break;
            }
            case WsIncoming::Kind::text:
                co_await handle_text(conn, in.data, log);
                break;
            case WsIncoming::Kind::closed:
                co_return StreamEnd::lost;
            case WsIncoming::Kind::error:
                log.error("L2 WS error: {}", in.data);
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
    const auto parsed = parse_ws_url(url);
    const WsConnectionLimits limits{options.handshake_timeout, options.max_message_bytes};
    std::shared_ptr<WsTlsContext> tls;  // made once, on the first secure attempt

    for (;;) {
        if (stop.mark_seen()) {
            log.info("L2 WS task: shutdown before connect for {}", symbol);
            co_return;
        }

        if (!parsed) {
            log.warn("L2 WS connect failed ({}): {}", shown_url, parsed.error());
        } else {
            if (parsed->secure && !tls) tls = std::make_shared<WsTlsContext>();
            auto conn = std::make_unique<WsConnection>(executor, tls, *parsed, limits);
            auto connected = co_await (conn->connect() || stop.wait_changed());
            if (connected.index() == 1) {
                log.info("L2 WS task: shutdown during connect for {}", symbol);
                conn->abandon();
                co_return;
            }
            if (const auto& result = std::get<0>(connected); !result) {
                log.warn("L2 WS connect failed ({}): {}", shown_url, result.error());
            } else {
                const auto subscribed = co_await conn->send_text(ws_subscribe_message(symbol));
                if (!subscribed) {
                    log.warn("L2 WS subscribe send failed: {}", subscribed.error());
                    conn.reset();
                    if (co_await wait_or_stop(options.reconnect_delay, stop)) co_return;
                    continue;
                }
                if (luld_enabled) {
                    const auto luld = co_await conn->send_text(ws_subscribe_luld_message(symbol));
                    if (!luld) log.warn("L2 WS LULD subscribe send failed: {}", luld.error());
                }
                log.info("L2 WS connected, subscribed to {}{}", symbol, luld_enabled ? " (with LULD)" : "");

                if (co_await stream_messages(*conn, stop, senders, symbol, log) != StreamEnd::lost) co_return;
            }
        }

        log.info("L2 WS disconnected for {}, reconnecting in 5s...", symbol);
        if (co_await wait_or_stop(options.reconnect_delay, stop)) co_return;
    }
}

}  // namespace ladderscope
