#include "relay/relay_transports.hpp"

#include "relay/quic_client.hpp"
#include "relay/ws_client.hpp"

namespace ladderscope {

Transports relay_transports() {
    Transports t;
    t.run_ws = [](RelayTransportStart start) -> boost::asio::awaitable<void> {
        co_await run_ws_client(std::move(start.symbol), std::move(start.url), start.luld_enabled,
                               std::move(start.stop), std::move(start.senders));
    };
    t.run_quic = [](RelayTransportStart start) -> boost::asio::awaitable<void> {
        QuicClientStart quic{std::move(start.symbol), std::move(start.url), std::move(start.api_key),
                             start.luld_enabled};
        QuicClientOptions options;  // named: no braced temporary into a coroutine (g++ 12)
        co_await run_quic_client(std::move(quic), std::move(start.stop), std::move(start.senders), options);
    };
    // The QUIC tunnel and the gateway are not part of this build yet: their
    // protocol is refused at start with a clear text.
    return t;
}

}  // namespace ladderscope
