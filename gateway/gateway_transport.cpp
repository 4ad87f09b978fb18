/*
 * Adapts a session's start request to the gateway feed: the returned function moves the request
 * into a coroutine, which fills GatewayArgs from it and awaits start_gateway_feed on its own
 * executor.
 */
#include "gateway/gateway_transport.hpp"

#include <boost/asio/this_coro.hpp>

#include "gateway/gateway_feed.hpp"

namespace ladderscope {
namespace {

boost::asio::awaitable<Expected<GatewayFeeds>> start_gateway(GatewayStart start) {
    GatewayArgs args;
    args.host = start.host;
    args.port = start.port;
    args.client_id = start.client_id;
    args.ibkr_rows = start.rows;
    args.admission = std::move(start.admission);
    args.health = std::move(start.health);
    auto executor = co_await boost::asio::this_coro::executor;
    auto feeds = co_await start_gateway_feed(executor, std::move(args), std::move(start.symbol), std::move(start.stop));
    co_return feeds;
}

}  // namespace

std::function<boost::asio::awaitable<Expected<GatewayFeeds>>(GatewayStart)> gateway_transport() {
    // Passed by value, the request lives in the coroutine's frame and so outlasts this call.
    return [](GatewayStart start) { return start_gateway(std::move(start)); };
}

}  // namespace ladderscope
