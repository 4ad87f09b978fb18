#include "gateway/gateway_feed.hpp"

#include <string_view>

#include <fmt/format.h>

#include "async/task_handle.hpp"
#include "base/logging.hpp"
#include "gateway/gateway_mapping.hpp"
#include "gateway/tws_requests.hpp"

namespace ladderscope {

namespace asio = boost::asio;
using tws::StreamItem;

namespace {

// One mapped stream item: the record to send, if any, and the debug line
// that reports a receiver gone when its send fails.
template <class Record>
struct Mapped {
    std::optional<Record> record;
    fmt::string_view dropped_line;
};

// The log lines of one feed task.
struct FeedLines {
    fmt::string_view active;
    fmt::string_view failed;
    fmt::string_view error;
    fmt::string_view ended;
    fmt::string_view notice;  // empty: notices are logged as errors
};

std::string error_text(const tws::ErrorMessage& e) { return fmt::format("TWS error {}: {}", e.code, e.text); }

// The common shape of the depth, trade and volume tasks: open the request,
// forward what it yields until it ends or the receiver goes, then cancel it
// and let go of the connection.
template <class Record, class Map>
asio::awaitable<void> run_feed(GatewayClient client, std::string symbol, Expected<tws::Subscription> opened,
                               Sender<Record> tx, FeedLines lines, Map map) {
    auto& log = log::target(log::ibkr);
    if (!opened) {
        log.error(fmt::runtime(lines.failed), symbol, opened.error());
        co_return;
    }
    tws::Subscription subscription = std::move(*opened);
    log.info(fmt::runtime(lines.active), symbol);
    for (;;) {
        auto item = co_await subscription.next();
        if (!item) break;
        if (const auto* e = std::get_if<tws::ErrorMessage>(&*item)) {
            if (lines.notice.size() > 0 && tws::is_notice_code(e->code)) {
                log.warn(fmt::runtime(lines.notice), symbol, e->text);
            } else {
                log.warn(fmt::runtime(lines.error), symbol, error_text(*e));
            }
            continue;
        }
        Mapped<Record> mapped = map(*item);
        if (!mapped.record) continue;
        const bool sent = co_await tx.send(std::move(*mapped.record));
        if (!sent) {
            log.debug(fmt::runtime(mapped.dropped_line), symbol);
            break;
        }
    }
    log.warn(fmt::runtime(lines.ended), symbol);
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
// its stream; returns the receiver of the task's channel.
template <class Record, class Encode, class Map>
Receiver<Record> start_feed(GatewayClient client, const std::string& symbol, std::size_t capacity, const char* task,
                            Encode encode, FeedLines lines, Map map) {
    auto ex = client->executor();
    auto [tx, rx] = make_channel<Record>(ex, capacity);
    const std::int32_t req = client->next_request_id();
    FeedRequest frames = encode(req, stock_contract(symbol), client->server_version());
    auto opened = client->open(req, std::move(frames.request), std::move(frames.cancel), tws::StreamEnd::on_cancel);
    TaskHandle::spawn(ex, task, run_feed<Record>(std::move(client), symbol, std::move(opened), std::move(tx), lines, map));
    return std::move(rx);
}

}  // namespace

Receiver<DepthOperation> subscribe_depth(GatewayClient client, const std::string& symbol, std::int32_t rows) {
    log::target(log::ibkr).info("Subscribing to market depth for {} ({} rows, smart_depth=true)", symbol, rows);
    auto encode = [rows](std::int32_t req, const tws::Contract& contract, int v) {
        return FeedRequest{tws::encode_req_mkt_depth(req, contract, rows, true, v),
                           tws::encode_cancel_mkt_depth(req, true, v)};
    };
    auto map = [](const StreamItem& item) -> Mapped<DepthOperation> {
        if (const auto* row = std::get_if<tws::DepthRow>(&item)) return {map_depth_row(*row), "Depth receiver dropped for {}"};
        return {};
    };
    return start_feed<DepthOperation>(
        std::move(client), symbol, channel_capacity::depth, "IBKR depth feed", encode,
        FeedLines{"Market depth subscription active for {}", "Failed to subscribe to market depth for {}: {}",
                  "Depth error for {}: {}", "Market depth stream ended for {}", "Depth notice for {}: {}"},
        map);
}

Receiver<TradeRecord> subscribe_trades(GatewayClient client, const std::string& symbol) {
    log::target(log::ibkr).info("Subscribing to tick-by-tick trades for {}", symbol);
    auto encode = [](std::int32_t req, const tws::Contract& contract, int v) {
        return FeedRequest{tws::encode_req_tick_by_tick(req, contract, "AllLast", 0, false, v),
                           tws::encode_cancel_tick_by_tick(req)};
    };
    auto map = [](const StreamItem& item) -> Mapped<TradeRecord> {
        if (const auto* t = std::get_if<tws::TickByTickLast>(&item)) return {map_trade(*t), "Trade receiver dropped for {}"};
        return {};
    };
    return start_feed<TradeRecord>(
        std::move(client), symbol, channel_capacity::trade, "IBKR trade feed", encode,
        FeedLines{"Trade tick subscription active for {}", "Failed to subscribe to trades for {}: {}",
                  "Trade tick error for {}: {}", "Trade tick stream ended for {}", ""},
        map);
}

Receiver<VolumeRecord> subscribe_rt_volume(GatewayClient client, const std::string& symbol) {
    log::target(log::ibkr).info("Subscribing to RT Volume for {}", symbol);
    auto encode = [](std::int32_t req, const tws::Contract& contract, int) {
        return FeedRequest{tws::encode_req_mkt_data(req, contract, "233", false, false), tws::encode_cancel_mkt_data(req)};
    };
    auto map = [](const StreamItem& item) -> Mapped<VolumeRecord> {
        if (const auto* size = std::get_if<tws::TickSize>(&item)) return {volume_of(*size), "Volume receiver dropped for {}"};
        if (const auto* text = std::get_if<tws::TickString>(&item)) {
            return {volume_of(*text), "RtVolume receiver dropped for {}"};
        }
        return {};
    };
    return start_feed<VolumeRecord>(
        std::move(client), symbol, channel_capacity::volume, "IBKR volume feed", encode,
        FeedLines{"RT Volume subscription active for {}", "Failed to subscribe to RT Volume for {}: {}",
                  "RT Volume tick error for {}: {}", "RT Volume stream ended for {}", ""},
        map);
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

}  // namespace

asio::awaitable<Expected<GatewayFeeds>> start_gateway_feed(asio::any_io_executor executor, GatewayArgs args,
                                                           std::string symbol, StopWatcher shutdown) {
    auto connected = co_await connect_gateway(executor, args);
    if (!connected) co_return make_error(connected.error());
    GatewayClient client = std::move(*connected);

    GatewayFeeds feeds;
    feeds.depth = subscribe_depth(client, symbol, args.ibkr_rows);
    feeds.trade = subscribe_trades(client, symbol);
    feeds.volume = subscribe_rt_volume(client, symbol);
    auto [company_tx, company_rx] = make_channel<CompanyMessage>(executor, channel_capacity::company);
    feeds.company = std::move(company_rx);
    TaskHandle::spawn(executor, "IBKR company details", company_task(client, symbol, std::move(company_tx)));
    TaskHandle::spawn(executor, "IBKR connection release", release_on_shutdown(symbol, std::move(shutdown), std::move(client)));
    co_return feeds;
}

}  // namespace ladderscope
