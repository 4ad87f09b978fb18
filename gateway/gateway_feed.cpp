#include "gateway/gateway_feed.hpp"

#include <functional>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "async/task_handle.hpp"
#include "async/wait_or_stop.hpp"
#include "base/logging.hpp"
#include "base/rate_limited_warning.hpp"
#include "gateway/gateway_mapping.hpp"
#include "gateway/gateway_notices.hpp"
#include "gateway/market_ticks.hpp"
#include "gateway/tws_requests.hpp"

namespace ladderscope {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using tws::StreamItem;

namespace {

// Log lines with the symbol, and with the symbol and a text; checked
// against their arguments when compiled.
using SymbolLine = fmt::format_string<const std::string&>;
using SymbolTextLine = fmt::format_string<const std::string&, const std::string&>;

// One mapped stream item: the record to send, if any, and the debug line
// that reports a receiver gone when its send fails.
template <class Record>
struct Mapped {
    std::optional<Record> record;
    std::optional<SymbolLine> dropped_line;
};

// The log lines of one feed task.
struct FeedLines {
    SymbolLine active;
    SymbolTextLine failed;
    SymbolTextLine error;
    SymbolLine ended;
    std::optional<SymbolTextLine> notice;  // none: notices are logged as errors
};

std::string error_text(const tws::ErrorMessage& e) { return fmt::format("TWS error {}: {}", e.code, e.text); }

// Where a session's feeds take the gateway's notices: what they mean, and
// the channel of the texts the page shows. Absent for a feed on its own.
struct NoticeSink {
    std::shared_ptr<GatewayNotices> notices;
    Sender<std::string> status;
    // The depth feed's: removals of every row it has put in the book, for
    // TWS's "Market depth data has been RESET" (317).
    std::function<std::vector<DepthOperation>()> book_reset;
};

// Shows a status text, if there is one to show.
asio::awaitable<void> show_status(NoticeSink& sink, std::optional<std::string> text) {
    if (!text || !sink.status) co_return;
    const bool sent = co_await sink.status.send(std::move(*text));
    (void)sent;  // a page that is gone wants nothing more
}

// The common shape of the depth, trade and volume tasks: open the request,
// forward what it yields until it ends or the receiver goes, then cancel it
// and let go of the connection.
template <class Record, class Map>
asio::awaitable<void> run_feed(GatewayClient client, const std::string symbol, Expected<tws::Subscription> opened,
                               Sender<Record> tx, FeedLines lines, Map map, NoticeSink sink) {
    auto& log = log::target(log::ibkr);
    if (!opened) {
        log.error(lines.failed, symbol, opened.error());
        co_return;
    }
    tws::Subscription subscription = std::move(*opened);
    log.info(lines.active, symbol);
    for (;;) {
        auto item = co_await subscription.next();
        if (!item) break;
        if (const auto* e = std::get_if<tws::ErrorMessage>(&*item)) {
            // Each code is logged the first time and when what it says
            // changes, not at every repeat.
            std::optional<std::string> status;
            if (sink.notices) {
                GatewayNotices::Verdict verdict = sink.notices->note(*e);
                status = std::move(verdict.status);
                if constexpr (std::is_same_v<Record, DepthOperation>) {
                    // The rows shown go before the book comes again.
                    if (verdict.known && verdict.known->kind == tws::NoticeKind::book_reset && sink.book_reset) {
                        for (DepthOperation& op : sink.book_reset()) {
                            const bool sent = co_await tx.send(std::move(op));
                            if (!sent) break;
                        }
                    }
                }
                if (!verdict.log) {
                    co_await show_status(sink, std::move(status));
                    continue;
                }
            }
            if (lines.notice && tws::is_notice_code(e->code)) {
                log.warn(*lines.notice, symbol, e->text);
            } else {
                const std::string text = error_text(*e);
                log.warn(lines.error, symbol, text);
            }
            co_await show_status(sink, std::move(status));
            continue;
        }
        Mapped<Record> mapped = map(*item);
        if (!mapped.record) continue;
        const bool sent = co_await tx.send(std::move(*mapped.record));
        if (!sent) {
            if (mapped.dropped_line) log.debug(*mapped.dropped_line, symbol);
            break;
        }
    }
    log.warn(lines.ended, symbol);
    subscription.cancel();
    client.reset();
    tx.reset();
}

}  // namespace

tws::Contract stock_contract(const std::string& symbol) {
    tws::Contract c;
    c.symbol = symbol;
    c.sec_type = "STK";
    c.exchange = "SMART";
    c.currency = "USD";
    return c;
}

namespace {

// A streaming request and its cancel, both whole frames.
struct FeedRequest {
    std::string request;
    std::string cancel;
};

// Sends the request that `encode` builds and starts the task that forwards
// its stream into `tx`.
template <class Record, class Encode, class Map>
TaskHandle start_feed(GatewayClient client, const std::string& symbol, Sender<Record> tx, const char* task,
                      Encode encode, FeedLines lines, Map map, NoticeSink sink) {
    auto ex = client->executor();
    const std::int32_t req = client->next_request_id();
    FeedRequest frames = encode(req, stock_contract(symbol), client->server_version());
    auto opened = client->open(req, std::move(frames.request), std::move(frames.cancel), tws::StreamEnd::on_cancel);
    return TaskHandle::spawn(ex, task,
                             run_feed<Record>(std::move(client), symbol, std::move(opened), std::move(tx), lines, map,
                                              std::move(sink)));
}

TaskHandle feed_depth(GatewayClient client, const std::string& symbol, std::int32_t rows, Sender<DepthOperation> tx,
                      std::shared_ptr<BookRows> shown, NoticeSink sink = {}) {
    log::target(log::ibkr).info("Subscribing to market depth for {} ({} rows, smart_depth=true)", symbol, rows);
    auto encode = [rows](std::int32_t req, const tws::Contract& contract, int v) {
        return FeedRequest{tws::encode_req_mkt_depth(req, contract, rows, true, v),
                           tws::encode_cancel_mkt_depth(req, true, v)};
    };
    // The gateway numbers the rows of each side from 0 up to the rows asked
    // for; a row elsewhere is not one of them and would only grow the book.
    auto beyond = std::make_shared<RateLimitedWarning>(
        log::target(log::ibkr), fmt::format("Ignoring IBKR depth rows for {} beyond the {} rows requested", symbol, rows));
    auto map = [shown = std::move(shown), rows, beyond](const StreamItem& item) -> Mapped<DepthOperation> {
        const auto* row = std::get_if<tws::DepthRow>(&item);
        if (!row) return {};
        if (row->position < 0 || (rows > 0 && row->position >= rows)) {
            beyond->warn(fmt::format("position {}", row->position));
            return {};
        }
        DepthOperation op = map_depth_row(*row);
        if (shown) shown->note(op);
        return {std::move(op), SymbolLine("Depth receiver dropped for {}")};
    };
    return start_feed<DepthOperation>(
        std::move(client), symbol, std::move(tx), "IBKR depth feed", encode,
        FeedLines{"Market depth subscription active for {}", "Failed to subscribe to market depth for {}: {}",
                  "Depth error for {}: {}", "Market depth stream ended for {}", SymbolTextLine("Depth notice for {}: {}")},
        map, std::move(sink));
}

TaskHandle feed_trades(GatewayClient client, const std::string& symbol, Sender<TradeRecord> tx, NoticeSink sink = {}) {
    log::target(log::ibkr).info("Subscribing to tick-by-tick trades for {}", symbol);
    auto encode = [](std::int32_t req, const tws::Contract& contract, int v) {
        return FeedRequest{tws::encode_req_tick_by_tick(req, contract, "AllLast", 0, false, v),
                           tws::encode_cancel_tick_by_tick(req)};
    };
    auto map = [](const StreamItem& item) -> Mapped<TradeRecord> {
        if (const auto* t = std::get_if<tws::TickByTickLast>(&item)) return {map_trade(*t), SymbolLine("Trade receiver dropped for {}")};
        return {};
    };
    return start_feed<TradeRecord>(
        std::move(client), symbol, std::move(tx), "IBKR trade feed", encode,
        FeedLines{"Trade tick subscription active for {}", "Failed to subscribe to trades for {}: {}",
                  "Trade tick error for {}: {}", "Trade tick stream ended for {}", std::nullopt},
        map, std::move(sink));
}

TaskHandle feed_rt_volume(GatewayClient client, const std::string& symbol, Sender<VolumeRecord> tx,
                          NoticeSink sink = {}, Sender<MarketTick> market = {}) {
    log::target(log::ibkr).info("Subscribing to RT Volume for {}", symbol);
    auto encode = [](std::int32_t req, const tws::Contract& contract, int) {
        return FeedRequest{tws::encode_req_mkt_data(req, contract, std::string(kMarketDataGenericTicks), false, false),
                           tws::encode_cancel_mkt_data(req)};
    };
    // The same stream carries the halted, shortable and auction ticks: they
    // go to the market-state channel, which a full queue skips (they are
    // few, and the next one says the same again).
    auto ticks = std::make_shared<MarketTicks>(symbol);
    auto to_market = [ticks, market](const auto& tick) mutable {
        auto state = ticks->of(tick);
        if (!state || !market) return false;
        if (market.try_send(*state) == TrySend::full) {
            log::target(log::ibkr).debug("Market-state tick skipped for a full queue");
        }
        return true;
    };
    auto map = [to_market](const StreamItem& item) mutable -> Mapped<VolumeRecord> {
        if (const auto* generic = std::get_if<tws::TickGeneric>(&item)) {
            to_market(*generic);
            return {};
        }
        if (const auto* price = std::get_if<tws::TickPrice>(&item)) {
            to_market(*price);
            return {};
        }
        if (const auto* size = std::get_if<tws::TickSize>(&item)) {
            if (to_market(*size)) return {};
            return {volume_of(*size), SymbolLine("Volume receiver dropped for {}")};
        }
        if (const auto* text = std::get_if<tws::TickString>(&item)) {
            return {volume_of(*text), SymbolLine("RtVolume receiver dropped for {}")};
        }
        return {};
    };
    return start_feed<VolumeRecord>(
        std::move(client), symbol, std::move(tx), "IBKR volume feed", encode,
        FeedLines{"RT Volume subscription active for {}", "Failed to subscribe to RT Volume for {}: {}",
                  "RT Volume tick error for {}: {}", "RT Volume stream ended for {}", std::nullopt},
        map, std::move(sink));
}

}  // namespace

void BookRows::note(const DepthOperation& op) {
    auto& rows = op.side == Side::bid ? bids_ : asks_;
    if (op.operation == DepthAction::remove || op.size == 0) {
        rows.erase(op.position);
    } else {
        rows.insert(op.position);
    }
}

std::vector<DepthOperation> BookRows::take_removals() {
    std::vector<DepthOperation> out;
    for (const Side side : {Side::bid, Side::ask}) {
        auto& rows = side == Side::bid ? bids_ : asks_;
        for (const std::int32_t position : rows) {
            DepthOperation op;
            op.position = position;
            op.side = side;
            op.operation = DepthAction::remove;
            out.push_back(std::move(op));
        }
        rows.clear();
    }
    return out;
}

Receiver<DepthOperation> subscribe_depth(GatewayClient client, const std::string& symbol, std::int32_t rows) {
    auto [tx, rx] = make_channel<DepthOperation>(client->executor(), channel_capacity::depth);
    feed_depth(std::move(client), symbol, rows, std::move(tx), nullptr);
    return std::move(rx);
}

Receiver<TradeRecord> subscribe_trades(GatewayClient client, const std::string& symbol) {
    auto [tx, rx] = make_channel<TradeRecord>(client->executor(), channel_capacity::trade);
    feed_trades(std::move(client), symbol, std::move(tx));
    return std::move(rx);
}

Receiver<VolumeRecord> subscribe_rt_volume(GatewayClient client, const std::string& symbol) {
    auto [tx, rx] = make_channel<VolumeRecord>(client->executor(), channel_capacity::volume);
    feed_rt_volume(std::move(client), symbol, std::move(tx));
    return std::move(rx);
}

asio::awaitable<std::optional<CompanyInfo>> fetch_company_info(GatewayClient client, std::string symbol) {
    auto& log = log::target(log::ibkr);
    const std::int32_t req = client->next_request_id();
    auto opened = client->open(req,
                               tws::encode_req_contract_details(req, stock_contract(symbol), client->server_version()),
                               std::string(), tws::StreamEnd::on_end_or_error);
    if (!opened) {
        log.warn("Failed to fetch contract details for {}: {}", symbol, opened.error());
        co_return std::nullopt;
    }
    std::optional<tws::ContractDetails> first;
    for (;;) {
        auto item = co_await opened->next();
        if (!item) break;
        if (const auto* e = std::get_if<tws::ErrorMessage>(&*item)) {
            log.warn("Failed to fetch contract details for {}: {}", symbol, error_text(*e));
            co_return std::nullopt;
        }
        if (const auto* details = std::get_if<tws::ContractDetails>(&*item); details && !first) first = *details;
    }
    if (!client->is_open()) {
        log.warn("Failed to fetch contract details for {}: {}", symbol,
                 "the IBKR connection closed before the contract details were complete");
        co_return std::nullopt;
    }
    if (!first) {
        log.warn("No contract details found for {}", symbol);
        co_return std::nullopt;
    }
    CompanyInfo info{first->long_name, first->industry, first->category};
    log.info("{}: {} | {} / {}", symbol, info.long_name, info.industry, info.category);
    co_return info;
}

namespace {

asio::awaitable<void> company_task(GatewayClient client, std::string symbol, Sender<CompanyMessage> tx) {
    auto info = co_await fetch_company_info(client, symbol);
    CompanyMessage message = std::move(info);
    const bool sent = co_await tx.send(std::move(message));
    (void)sent;  // a receiver that is gone wants nothing more
    client.reset();
}

// The sending sides of the session's four channels; they outlive every
// connection of the session.
struct GatewaySenders {
    Sender<DepthOperation> depth;
    Sender<TradeRecord> trade;
    Sender<VolumeRecord> volume;
    Sender<CompanyMessage> company;
    Sender<std::string> depth_status;
    Sender<MarketTick> market;
};

// The feed tasks of one connection.
struct ConnectionFeeds {
    TaskHandle depth;
    TaskHandle trade;
    TaskHandle volume;
    TaskHandle company;
    TaskHandle notices;
};

// The notices a connection addresses to itself (farms, connectivity), until
// it closes: logged once per code or change, shown, and told to the health.
asio::awaitable<void> watch_connection_notices(Receiver<tws::ErrorMessage> messages, std::string symbol,
                                               NoticeSink sink) {
    auto& log = log::target(log::ibkr);
    for (;;) {
        auto message = co_await messages.receive();
        if (!message) break;
        const GatewayNotices::Verdict verdict = sink.notices->note(*message);
        if (verdict.log) {
            if (!verdict.known) {
                log.warn("IBKR message {} for {} (logged once): {}", message->code, symbol, message->text);
            } else if (verdict.status && !verdict.status->empty()) {
                log.warn("IBKR notice {} for {}: {}", message->code, symbol, message->text);
            } else {
                log.info("IBKR notice {} for {}: {}", message->code, symbol, message->text);
            }
        }
        co_await show_status(sink, verdict.status);
    }
}

ConnectionFeeds start_feeds(const GatewayClient& client, const GatewayArgs& args, const std::string& symbol,
                            GatewaySenders& out, const std::shared_ptr<BookRows>& shown, bool with_company,
                            const std::shared_ptr<GatewayNotices>& notices) {
    ConnectionFeeds feeds;
    const NoticeSink sink{notices, out.depth_status};
    feeds.notices = TaskHandle::spawn(client->executor(), "IBKR connection notices",
                                      watch_connection_notices(client->take_connection_notices(), symbol, sink));
    NoticeSink depth_sink = sink;
    depth_sink.book_reset = [shown] { return shown->take_removals(); };
    feeds.depth = feed_depth(client, symbol, args.ibkr_rows, out.depth, shown, std::move(depth_sink));
    feeds.trade = feed_trades(client, symbol, out.trade, sink);
    feeds.volume = feed_rt_volume(client, symbol, out.volume, sink, out.market);
    if (with_company) {
        // The company's details are asked for once: the channel closes after them.
        feeds.company = TaskHandle::spawn(client->executor(), "IBKR company details",
                                          company_task(client, symbol, std::move(out.company)));
    }
    return feeds;
}

// Waits for the feed tasks of a connection, cancelling them first when
// `cancel` (a stop: each then cancels its request at the gateway and lets go
// of the connection, so the last to go closes it). The tasks of a lost
// connection end by themselves as its streams end; waiting for them keeps
// their records ahead of what comes next.
asio::awaitable<void> end_feeds(ConnectionFeeds& feeds, bool cancel) {
    for (TaskHandle* task : {&feeds.depth, &feeds.trade, &feeds.volume, &feeds.company, &feeds.notices}) {
        TaskHandle t = std::exchange(*task, TaskHandle{});
        if (!t) continue;
        if (cancel) t.cancel();
        co_await t.join();
    }
}

// True once the shutdown signal is true, or its sender gone.
bool stop_requested(StopWatcher& shutdown) {
    if (!shutdown.has_changed()) return false;
    return shutdown.mark_seen();
}

enum class Outcome { stopped, lost };

// Waits until the connection closes (lost) or the session stops.
asio::awaitable<Outcome> hold(StopWatcher& shutdown, const GatewayClient& client) {
    for (;;) {
        if (stop_requested(shutdown)) co_return Outcome::stopped;
        if (!client->is_open()) co_return Outcome::lost;
        auto woke = co_await (shutdown.wait_changed() || client->wait_closed());
        // A shutdown wait that ended without a change was cancelled: nothing
        // can stop the feed any more, so that counts as a stop too.
        if (woke.index() == 0 && !shutdown.has_changed()) co_return Outcome::stopped;
    }
}

// The session over its connections: it holds the first connection's feeds,
// and when a connection is lost it clears the rows that connection put in
// the book, then tries again after 1, 2, 4 ... 30 s (client-id fallback and
// subscriptions anew) until a connection is made or the session stops. The
// wait starts again from 1 s only after a connection that stayed up.
asio::awaitable<void> run_gateway_session(asio::any_io_executor executor, GatewayArgs args, std::string symbol,
                                          StopWatcher shutdown, GatewayClient client, GatewaySenders out) {
    auto& log = log::target(log::ibkr);
    auto shown = std::make_shared<BookRows>();
    auto notices = std::make_shared<GatewayNotices>(args.health);
    bool with_company = true;
    // The wait grows over lost connections too, not only over failed
    // attempts: a gateway that takes the handshake and then drops the
    // connection is tried again ever more slowly, until a connection has
    // stayed up for `reconnect_stable`.
    auto delay = args.reconnect_first;
    for (;;) {
        const auto up_since = std::chrono::steady_clock::now();
        ConnectionFeeds feeds = start_feeds(client, args, symbol, out, shown, with_company, notices);
        with_company = false;  // they do not change with the connection
        const Outcome outcome = co_await hold(shutdown, client);
        if (std::chrono::steady_clock::now() - up_since >= args.reconnect_stable) delay = args.reconnect_first;
        client.reset();
        co_await end_feeds(feeds, outcome == Outcome::stopped);
        if (outcome == Outcome::stopped) break;

        // The new connection sends its whole book again: what the lost one
        // showed goes first, so that no row of it stays behind.
        bool receiver_gone = false;
        for (DepthOperation& op : shown->take_removals()) {
            const bool sent = co_await out.depth.send(std::move(op));
            if (!sent) receiver_gone = true;
        }
        if (receiver_gone) break;

        if (args.health) {
            args.health->note_fault(FeedFault::lost,
                                    fmt::format("{}:{}", args.host.value_or(std::string(kDefaultGatewayHost)),
                                                args.port.value_or(kDefaultGatewayPort)),
                                    "the connection to TWS / IB Gateway was lost");
        }
        bool stopped = false;
        while (!client) {
            if (args.health) args.health->note_reconnect();
            log.warn("IBKR connection lost for {}, reconnecting in {} ms", symbol, delay.count());
            const bool changed = co_await wait_or_stop(delay, shutdown);
            if (changed && stop_requested(shutdown)) {
                stopped = true;
                break;
            }
            delay = std::min(delay * 2, args.reconnect_cap);
            auto attempt = co_await (connect_gateway(executor, args) || shutdown.wait_stopped());
            if (attempt.index() == 1) {
                stopped = true;
                break;
            }
            auto connected = std::move(std::get<0>(attempt));
            if (connected) {
                client = std::move(*connected);
                // What the lost connection said of its farms no longer holds.
                NoticeSink sink{notices, out.depth_status};
                co_await show_status(sink, notices->new_connection());
                break;
            }
            log.warn("IBKR reconnect for {} failed: {}", symbol, connected.error());
        }
        if (stopped) break;
    }
    client.reset();
    log::target(log::ibkr_client).info("IBKR direct connection released for {}", symbol);
}

}  // namespace

asio::awaitable<Expected<GatewayFeeds>> start_gateway_feed(asio::any_io_executor executor, GatewayArgs args,
                                                           std::string symbol, StopWatcher shutdown) {
    tws::ConnectFailure failure = tws::ConnectFailure::io;
    auto connected = co_await connect_gateway(executor, args, &failure);
    if (!connected) {
        // Straight to the trader's own TWS or IB Gateway, a refused
        // connection is mostly a setting on their side: say which.
        if (failure == tws::ConnectFailure::io && !args.admission) {
            co_return make_error(connected.error() + ". " + std::string(kDirectConnectHint));
        }
        co_return make_error(connected.error());
    }
    GatewayClient client = std::move(*connected);

    auto [depth_tx, depth_rx] = make_channel<DepthOperation>(executor, channel_capacity::depth);
    auto [trade_tx, trade_rx] = make_channel<TradeRecord>(executor, channel_capacity::trade);
    auto [volume_tx, volume_rx] = make_channel<VolumeRecord>(executor, channel_capacity::volume);
    auto [company_tx, company_rx] = make_channel<CompanyMessage>(executor, channel_capacity::company);
    auto [status_tx, status_rx] = make_channel<std::string>(executor, channel_capacity::depth_status);
    auto [market_tx, market_rx] = make_channel<MarketTick>(executor, channel_capacity::market);
    GatewayFeeds feeds;
    feeds.depth = std::move(depth_rx);
    feeds.trade = std::move(trade_rx);
    feeds.volume = std::move(volume_rx);
    feeds.company = std::move(company_rx);
    feeds.depth_status = std::move(status_rx);
    feeds.market = std::move(market_rx);
    GatewaySenders out{std::move(depth_tx), std::move(trade_tx), std::move(volume_tx), std::move(company_tx),
                       std::move(status_tx), std::move(market_tx)};
    TaskHandle::spawn(executor, "IBKR gateway session",
                      run_gateway_session(executor, std::move(args), std::move(symbol), std::move(shutdown),
                                          std::move(client), std::move(out)));
    co_return feeds;
}

}  // namespace ladderscope
