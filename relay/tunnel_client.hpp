#pragma once
// The QUIC tunnel of the gateway mode: a loopback TCP listener whose every
// admitted connection rides one bidirectional stream of a single, shared QUIC
// connection to the tunnel endpoint. The connection is authenticated once
// with the API key and made again when it is found closed; each stream starts
// with a one-line service request and then carries the TCP bytes unchanged,
// both ways, each end of stream passed on.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "async/async_mutex.hpp"
#include "async/stop_signal.hpp"
#include "async/task_handle.hpp"
#include "base/expected.hpp"
#include "contract/transports.hpp"
#include "contract/tunnel_admission.hpp"
#include "quic/connection.hpp"

namespace ladderscope {

inline constexpr std::string_view kTunnelAlpn = "orvane-tunnel";

// How the tunnel connection is made. The defaults verify the endpoint's
// certificate exactly as the QUIC relay client does (system roots, plus the
// CA file that SSL_CERT_FILE names).
struct TunnelOptions {
    quic::TrustConfig trust;
    quic::ConnectionOptions connection;
};

// Shared by the accept loop and every session of one tunnel.
struct TunnelShared {
    TunnelShared(const boost::asio::any_io_executor& executor, StopWatcher stop, TunnelOptions options,
                 std::shared_ptr<TunnelAdmission> admission);

    // Guards `connection`, and is held across a whole connect and
    // authentication, so that sessions arriving together wait for one
    // connection instead of making several.
    AsyncMutex slot;
    // The cached connection; absent until the first session needs it. A
    // client connection owns its UDP socket (its local endpoint), and every
    // session holds a handle of its own, so the socket outlives each use of
    // the connection even after the cache has moved on to a new one.
    std::optional<quic::Connection> connection;
    // The feed session's stop signal (from a StopSignal): a connect still in
    // progress when it changes is given up.
    StopWatcher stop;
    TunnelOptions options;
    // Who may use the listener: peers the gateway client registered.
    std::shared_ptr<TunnelAdmission> admission;
};

struct TunnelStarted {
    TunnelListener listener;  // the bound address and its admission list
    TaskHandle accept_loop;   // may be dropped: the loop ends through `stop`
};

// Binds the TCP listener on `bind_address` (an IP literal with port,
// "127.0.0.1:0" or "[::1]:0") and starts the accept loop. Fails with
// "Failed to bind tunnel listener: {}".
Expected<TunnelStarted> start_tunnel(const boost::asio::any_io_executor& executor, const std::string& bind_address,
                                     std::string quic_url, std::string api_key, std::string service,
                                     StopWatcher stop, TunnelOptions options = {});

// Accepts until the stop signal turns true (then closes the cached
// connection with code 0, reason "shutdown") or an accept fails. A peer that
// the admission list does not name is closed at once.
boost::asio::awaitable<void> tunnel_accept_loop(boost::asio::ip::tcp::acceptor listener,
                                                std::shared_ptr<TunnelShared> shared, std::string quic_url,
                                                std::string api_key, std::string service, StopWatcher stop);

// One accepted TCP connection: its own stream on the shared connection, the
// service request, then the byte copy both ways. A failure ends this TCP
// connection only, with a warning.
boost::asio::awaitable<void> tunnel_session(boost::asio::ip::tcp::socket client, boost::asio::ip::tcp::endpoint peer,
                                            std::shared_ptr<TunnelShared> shared, std::string quic_url,
                                            std::string api_key, std::string service);

// The cached connection when it is open; else a new one, connected and
// authenticated, which replaces it. No retry here: a failure fails the one
// session that asked.
boost::asio::awaitable<Expected<quic::Connection>> get_tunnel_connection(TunnelShared& shared,
                                                                        const std::string& quic_url,
                                                                        const std::string& api_key);

}  // namespace ladderscope
