#include "relay/relay_transports.hpp"

#include <boost/asio/this_coro.hpp>

#include "relay/quic_client.hpp"
#include "relay/tunnel_client.hpp"
#include "relay/ws_client.hpp"

namespace ladderscope {

Transports relay_transports() {
    Transports t;
    t.run_ws = [](RelayTransportStart start) -> boost::asio::awaitable<void> {
        WsClientOptions options;  // named: no braced temporary into a coroutine (g++ 12)
        options.health = std::move(start.health);
        co_await run_ws_client(std::move(start.symbol), std::move(start.url), start.luld_enabled,
                               std::move(start.stop), std::move(start.senders), options);
    };
    t.run_quic = [](RelayTransportStart start) -> boost::asio::awaitable<void> {
        QuicClientStart quic{std::move(start.symbol), std::move(start.url), std::move(start.api_key),
                             start.luld_enabled};
        QuicClientOptions options;  // named: no braced temporary into a coroutine (g++ 12)
        options.health = std::move(start.health);
        co_await run_quic_client(std::move(quic), std::move(start.stop), std::move(start.senders), options);
    };
    t.start_tunnel = [](TunnelStart start) -> boost::asio::awaitable<Expected<TunnelListener>> {
        const auto executor = co_await boost::asio::this_coro::executor;
        TunnelOptions options;  // named: no braced temporary into a coroutine (g++ 12)
        auto started = start_tunnel(executor, start.listen_address, std::move(start.tunnel_quic_url),
                                    std::move(start.api_key), std::move(start.service), std::move(start.stop),
                                    options);
        if (!started) co_return make_error(started.error());
        // The accept loop's handle is let go: the loop ends through the stop
        // signal (or an accept error), never by cancellation.
        co_return std::move(started->listener);
    };
    // The gateway is not part of this build yet: the tunnel protocol is
    // refused at start with a clear text.
    return t;
}

}  // namespace ladderscope
