// ladderscope-gateway-requests: connects to a gateway with the viewer's own
// client and sends the gateway feed's requests for one symbol, then their
// cancels, with request ids 1 to 4 in the feed's order (depth, trades,
// market data, contract details). Used to compare the bytes with those of an
// independent TWS API client.
//
//   ladderscope-gateway-requests --port PORT --symbol AAPL --client-id 7
#include <iostream>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <CLI/CLI.hpp>

#include "gateway/gateway_feed.hpp"
#include "gateway/market_ticks.hpp"
#include "gateway/tws_connection.hpp"
#include "gateway/tws_requests.hpp"

namespace {

namespace asio = boost::asio;
using namespace ladderscope;

asio::awaitable<int> run(std::uint16_t port, std::string symbol, std::int32_t client_id, std::int32_t rows) {
    tws::ConnectOptions options;
    options.port = port;
    options.client_id = client_id;
    auto ex = co_await asio::this_coro::executor;
    auto client = co_await tws::TwsClient::connect(ex, std::move(options));
    if (!client) {
        std::cerr << "connect failed: " << client.error() << "\n";
        co_return 1;
    }
    auto& c = **client;
    const int v = c.server_version();
    const auto contract = stock_contract(symbol);
    // Request ids come from the client, 1 to 4 on a new connection.
    const std::int32_t depth_id = c.next_request_id();
    auto depth = c.open(depth_id, tws::encode_req_mkt_depth(depth_id, contract, rows, true, v),
                        tws::encode_cancel_mkt_depth(depth_id, true, v), tws::StreamEnd::on_cancel);
    const std::int32_t trades_id = c.next_request_id();
    auto trades = c.open(trades_id, tws::encode_req_tick_by_tick(trades_id, contract, "AllLast", 0, false, v),
                         tws::encode_cancel_tick_by_tick(trades_id), tws::StreamEnd::on_cancel);
    const std::int32_t market_id = c.next_request_id();
    auto market = c.open(market_id,
                         tws::encode_req_mkt_data(market_id, contract, std::string(kMarketDataGenericTicks), false, false),
                         tws::encode_cancel_mkt_data(market_id), tws::StreamEnd::on_cancel);
    const std::int32_t details_id = c.next_request_id();
    auto details = c.open(details_id, tws::encode_req_contract_details(details_id, contract, v), std::string(),
                          tws::StreamEnd::on_end_or_error);
    if (!depth || !trades || !market || !details) {
        std::cerr << "a request failed\n";
        co_return 1;
    }
    depth->cancel();
    trades->cancel();
    market->cancel();
    // Let the writer put the cancels on the wire before the connection goes.
    asio::steady_timer settle(ex, std::chrono::milliseconds(200));
    co_await settle.async_wait(asio::use_awaitable);
    co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Sends the gateway feed's requests through the viewer's TWS API client"};
    int port = 0;
    std::string symbol = "AAPL";
    std::int32_t client_id = 1100;
    std::int32_t rows = 10;
    app.add_option("--port", port, "Gateway port on 127.0.0.1")->required()->check(CLI::Range(1, 65535));
    app.add_option("--symbol", symbol, "Symbol");
    app.add_option("--client-id", client_id, "Client id");
    app.add_option("--rows", rows, "Depth rows");
    CLI11_PARSE(app, argc, argv);

    asio::io_context io;
    int rc = 1;
    asio::co_spawn(io, run(static_cast<std::uint16_t>(port), symbol, client_id, rows),
                   [&rc](std::exception_ptr e, int result) { rc = e ? 1 : result; });
    io.run();
    return rc;
}
