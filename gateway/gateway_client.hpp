#pragma once
// The gateway connection as the feed uses it: the connect policy (address
// defaults, the client-id fallback and its log lines), the shared handle,
// and the task that holds the feed's own claim on the connection until the
// session stops.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/expected.hpp"
#include "contract/tunnel_admission.hpp"
#include "gateway/tws_connection.hpp"

namespace ladderscope {

// One established connection, shared by reference counting by every task
// that uses it; the last holder to let go closes it.
using GatewayClient = std::shared_ptr<tws::TwsClient>;

inline constexpr const char* kDefaultGatewayHost = "127.0.0.1";
inline constexpr std::uint16_t kDefaultGatewayPort = 4001;
inline constexpr std::int32_t kDefaultClientId = 1100;
inline constexpr std::int32_t kDefaultGatewayRows = 10;
inline constexpr int kClientIdAttempts = 10;
inline constexpr std::string_view kDirectConnectHint =
    "Check that TWS or IB Gateway is running with \"Enable ActiveX and Socket Clients\" on (Configure > API > "
    "Settings) and that the port matches: 7496 / 7497 for TWS live / paper, 4001 / 4002 for IB Gateway live / paper";

// The connection options the gateway feed reads.
struct GatewayArgs {
    std::optional<std::string> host;     // absent: 127.0.0.1
    std::optional<std::uint16_t> port;   // absent: 4001
    std::int32_t client_id = kDefaultClientId;
    std::int32_t ibkr_rows = kDefaultGatewayRows;
    // The tunnel's admission list, when the gateway is reached through it.
    std::shared_ptr<TunnelAdmission> admission;
    // The session's health counters, when it keeps them.
    std::shared_ptr<FeedHealth> health;
    // After a lost connection: the wait before the first new attempt, doubled
    // after each failed one up to the cap. A connection lost sooner than
    // `reconnect_stable` after it was made counts as one more failed attempt
    // (the wait goes on growing); one that stayed up that long starts the
    // waits again from the first.
    std::chrono::milliseconds reconnect_first{1'000};
    std::chrono::milliseconds reconnect_cap{30'000};
    std::chrono::milliseconds reconnect_stable{30'000};
};

// True when a connect failure says that the client id is taken: the
// gateway's error 326, or a connection the gateway closed during the
// handshake (which is how a gateway answers some refused ids). Decided by
// the failure's kind, never by its text: an address, a port or a tunnel's
// own failure may hold any text.
bool is_client_id_conflict(tws::ConnectFailure failure);

// Connects with the first client id, and on a client-id conflict with each
// following one, ten ids in all; any other failure ends the attempts at once.
// The error is that of the last attempt, unchanged; its kind goes to
// `failure` when given.
boost::asio::awaitable<Expected<GatewayClient>> connect_gateway(boost::asio::any_io_executor executor,
                                                                const GatewayArgs& args,
                                                                tws::ConnectFailure* failure = nullptr);

}  // namespace ladderscope
