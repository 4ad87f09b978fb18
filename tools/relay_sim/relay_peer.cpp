/*
 * Keeps the state of one client connection that does not depend on its transport. The transport's
 * reader calls the on_ methods, which update the requests or the connection's entry in the shared
 * record book and then wake the coroutines suspended in wait_until. The report_ methods only write
 * to the record book and wake nobody here. State is changed before the wake-up, so a resumed
 * coroutine finds it current.
 */
#include "tools/relay_sim/relay_peer.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

namespace ladderscope::relay_sim {

RelayPeer::RelayPeer(const boost::asio::any_io_executor& executor, std::shared_ptr<RecordBook> records,
                     std::uint64_t id, std::shared_ptr<spdlog::logger> logger)
    : records_(std::move(records)), changed_(executor), id_(id), logger_(std::move(logger)) {}

// Tests before waiting, so a condition that already holds returns without suspending, and tests
// again after each wake-up, since one event serves all kinds of change. A predicate that is always
// false waits for the client to leave.
boost::asio::awaitable<bool> RelayPeer::wait_until(std::function<bool(const ClientRequests&)> pred) {
    while (!pred(requests_) && !requests_.gone) co_await changed_.wait();
    // Evaluated once more because the loop may have ended through `gone`; a condition that holds
    // still gives true after the client has left.
    co_return pred(requests_);
}

// The default for a transport that does not override it: nothing is sent, and the caller sees a
// failed send.
boost::asio::awaitable<bool> RelayPeer::send_stream_frame(std::uint32_t, std::vector<std::uint8_t>) {
    co_return false;
}

void RelayPeer::report_market(std::uint64_t depth_ops_sent, bool paused, const l2::Snapshot* book) {
    records_->update(id_, [&](ConnectionRecord& r) {
        r.depth_ops_sent = depth_ops_sent;
        r.market_paused = paused;
        // Without a book, the rows from an earlier call stay in the record.
        if (book) r.book = *book;
    });
}

void RelayPeer::report_messages_sent(std::uint64_t messages_sent) {
    // Stores a running total, not an increment, so callers pass the count since the connection
    // began.
    records_->update(id_, [&](ConnectionRecord& r) { r.messages_sent = messages_sent; });
}

void RelayPeer::report_replay(std::uint64_t replay_messages_sent, std::int64_t position_ms, bool ended) {
    records_->update(id_, [&](ConnectionRecord& r) {
        r.replay = true;
        r.replay_messages_sent = replay_messages_sent;
        r.replay_position_ms = position_ms;
        r.replay_ended = ended;
    });
}

void RelayPeer::on_text(std::string_view text) {
    // Counted before parsing, so text that is not valid JSON counts as well.
    ++requests_.texts;
    bool subscription = false;
    bool symbol_subscribed = false;  // "subscribe" (not "subscribe_luld")
    boost::system::error_code ec;
    const auto value = boost::json::parse(text, ec);
    // Malformed JSON and values other than an object both give null here, which leaves `action`
    // null and leads to the last warning instead of an exception.
    const auto* object = ec ? nullptr : value.if_object();
    const auto* action = object ? object->if_contains("action") : nullptr;
    const auto* symbol = object ? object->if_contains("symbol") : nullptr;
    const std::string symbol_text = symbol && symbol->is_string() ? std::string(symbol->get_string()) : std::string();
    if (action && action->is_string()) {
        const auto& a = action->get_string();
        if (a == "subscribe") {
            requests_.subscribed.push_back(symbol_text);
            subscription = true;
            symbol_subscribed = true;
            logger_->info("connection {}: subscribe {}", id_, symbol_text);
        } else if (a == "subscribe_luld") {
            requests_.luld_subscribed.push_back(symbol_text);
            subscription = true;
            logger_->info("connection {}: subscribe_luld {}", id_, symbol_text);
        } else if (a == "pong") {
            logger_->debug("connection {}: pong", id_);
        } else {
            logger_->warn("connection {}: unknown action", id_);
        }
    } else {
        logger_->warn("connection {}: text message without an action", id_);
    }
    records_->update(id_, [&](ConnectionRecord& r) {
        r.texts.emplace_back(text);
        // Both kinds of subscription count here, but only "subscribe" adds a symbol: one of each
        // gives 2 subscriptions and 1 symbol.
        if (subscription) ++r.subscriptions;
        if (symbol_subscribed) r.symbols.push_back(symbol_text);
    });
    changed_.notify_all();
}

void RelayPeer::on_pong_frame(std::string_view payload) {
    ++requests_.pong_frames;
    records_->update(id_, [&](ConnectionRecord& r) { r.pong_payloads.emplace_back(payload); });
    changed_.notify_all();
}

// Does not set `gone`; the peer counts as present until on_gone runs.
void RelayPeer::on_client_close_frame() {
    records_->update(id_, [](ConnectionRecord& r) { r.client_close_frame = true; });
    changed_.notify_all();
}

void RelayPeer::on_gone() {
    // A repeated call stops here, so the record is ended only once.
    if (requests_.gone) return;
    requests_.gone = true;
    records_->end(id_);
    logger_->info("connection {}: ended", id_);
    changed_.notify_all();
}

}  // namespace ladderscope::relay_sim
