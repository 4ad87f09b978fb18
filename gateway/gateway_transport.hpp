#pragma once
// The gateway feed as the session starts it: through the tunnel's local
// listener, with the default client id and row count.
#include <functional>

#include <boost/asio/awaitable.hpp>

#include "contract/transports.hpp"

namespace ladderscope {

std::function<boost::asio::awaitable<Expected<GatewayFeeds>>(GatewayStart)> gateway_transport();

}  // namespace ladderscope
