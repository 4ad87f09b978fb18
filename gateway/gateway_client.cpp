#include "gateway/gateway_client.hpp"

#include <fmt/format.h>

#include "base/logging.hpp"

namespace ladderscope {

namespace asio = boost::asio;

bool is_client_id_conflict(tws::ConnectFailure failure) {
    return failure == tws::ConnectFailure::client_id_in_use || failure == tws::ConnectFailure::closed_during_handshake;
}

asio::awaitable<Expected<GatewayClient>> connect_gateway(asio::any_io_executor executor, const GatewayArgs& args,
                                                         tws::ConnectFailure* failure) {
    auto& log = log::target(log::ibkr);
    const std::string host = args.host.value_or(kDefaultGatewayHost);
    const std::uint16_t port = args.port.value_or(kDefaultGatewayPort);
    const std::string address = fmt::format("{}:{}", host, port);
    const std::int32_t base = args.client_id;

    for (int attempt = 0;; ++attempt) {
        // 32-bit addition, wrapping like the gateway's own ids would.
        const auto client_id = static_cast<std::int32_t>(static_cast<std::uint32_t>(base) +
                                                         static_cast<std::uint32_t>(attempt));
        const std::string retry = attempt == 0 ? std::string() : fmt::format(", retry {}/10", attempt + 1);
        log.info("Connecting to IBKR at {} (client_id={}{})", address, client_id, retry);

        tws::ConnectOptions options;
        options.host = host;
        options.port = port;
        options.client_id = client_id;
        options.admission = args.admission;
        options.health = args.health;
        auto connected = co_await tws::TwsClient::connect(executor, std::move(options));
        if (connected) {
            if (attempt > 0) {
                log.warn("Connected with alternate client_id={} (original {} was in use)", client_id, base);
            } else {
                log.info("Connected to IBKR at {}", address);
            }
            if (args.health) args.health->note_up();
            co_return GatewayClient(std::move(*connected));
        }
        if (!is_client_id_conflict(connected.failure()) || attempt + 1 >= kClientIdAttempts) {
            if (failure) *failure = connected.failure();
            const tws::ConnectError& why = connected.detail();
            if (args.health) args.health->note_fault(why.fault, address, why.text, why.code);
            co_return make_error(connected.error());
        }
        log.warn("Client ID {} in use, trying {}", client_id,
                 static_cast<std::int32_t>(static_cast<std::uint32_t>(client_id) + 1U));
    }
}

}  // namespace ladderscope
