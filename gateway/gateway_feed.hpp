#pragma once
// The gateway's four feeds for one symbol: depth, tick-by-tick trades,
// volume and VWAP, and a one-off company description, each a detached task
// that reads its request's stream and sends feed records down a bounded
// channel, waiting for room rather than dropping anything.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "async/channel.hpp"
#include "async/stop_signal.hpp"
#include "base/expected.hpp"
#include "contract/feed_records.hpp"
#include "contract/transports.hpp"
#include "gateway/gateway_client.hpp"
#include "gateway/tws_protocol.hpp"

namespace ladderscope {

// The rows a gateway's depth feed has put in the book, by side and position:
// what must go when its connection is lost, before a new connection sends
// its whole book again.
class BookRows {
public:
    void note(const DepthOperation& op);
    // Removals of every row noted, bids first; the rows are forgotten.
    std::vector<DepthOperation> take_removals();

private:
    std::set<std::int32_t> bids_;
    std::set<std::int32_t> asks_;
};

// The stock the requests ask for: the symbol, "STK", "SMART", "USD", and
// nothing else.
tws::Contract stock_contract(const std::string& symbol);

// Each starts its task and returns the receiver of its channel.
Receiver<DepthOperation> subscribe_depth(GatewayClient client, const std::string& symbol, std::int32_t rows);
Receiver<TradeRecord> subscribe_trades(GatewayClient client, const std::string& symbol);
Receiver<VolumeRecord> subscribe_rt_volume(GatewayClient client, const std::string& symbol);

// The first contract-details entry's long name, industry and category, or
// nothing (logged) when the gateway has none or fails.
boost::asio::awaitable<std::optional<CompanyInfo>> fetch_company_info(GatewayClient client, std::string symbol);

// Connects (see connect_gateway), starts the four feed tasks and returns the
// four receivers; fails only when the first connect fails. A connection lost
// later is made again (see GatewayArgs for the back-off) until the shutdown
// signal turns true, which releases the connection.
boost::asio::awaitable<Expected<GatewayFeeds>> start_gateway_feed(boost::asio::any_io_executor executor,
                                                                  GatewayArgs args, std::string symbol,
                                                                  StopWatcher shutdown);

}  // namespace ladderscope
