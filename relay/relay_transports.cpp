#include "relay/relay_transports.hpp"

#include "relay/ws_client.hpp"

namespace ladderscope {

Transports relay_transports() {
    Transports t;
    t.run_ws = [](RelayTransportStart start) -> boost::asio::awaitable<void> {
        co_await run_ws_client(std::move(start.symbol), std::move(start.url), start.luld_enabled,
                               std::move(start.stop), std::move(start.senders));
    };
    // The QUIC relay client, the QUIC tunnel and the gateway are not part of
    // this build yet: their protocols are refused at start with a clear text.
    return t;
}

}  // namespace ladderscope
