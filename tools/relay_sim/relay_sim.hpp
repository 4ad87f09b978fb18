#pragma once
// A local stand-in for the relay service: its WebSocket endpoint
// ("/api/ws/l2", key in the "api_key" query parameter) and, when asked, its
// QUIC endpoint (ALPN "orvane-l2", auth and subscriptions as lines on a
// control stream, data as datagrams and one-message streams) and its tunnel
// endpoint (ALPN "orvane-tunnel", TCP carried over streams), serving either
// a synthetic market (demo, benchmarks), a recording (replay) or
// per-connection scripts (tests),
// and recording what every client sent.
//
// The simulator runs on a thread and io_context of its own; every public
// function may be called from any thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/logger.h>

#include "tools/relay_sim/connection_record.hpp"
#include "tools/relay_sim/recorded_market.hpp"
#include "tools/relay_sim/script.hpp"
#include "tools/relay_sim/synthetic_market.hpp"

namespace ladderscope::relay_sim {

struct TlsIdentity {
    std::string certificate_chain_pem;  // server certificate first
    std::string private_key_pem;
};

struct QuicEndpointConfig {
    std::uint16_t port = 0;  // UDP, on the same host as the WebSocket; 0: any free port
    // Share of the synthetic market's messages sent as streams rather than
    // datagrams: 0 sends every one that fits as a datagram, 1 all as streams.
    // The client takes waiting datagrams before waiting streams, so a mix
    // reaches it partly out of order, and it warns of gaps that are none.
    double stream_share = 0.0;
};

// The tunnel endpoint: after the auth line, each bidirectional stream names a
// service, and the endpoint carries its bytes to and from that service's TCP
// backend.
struct TunnelEndpointConfig {
    std::uint16_t port = 0;  // UDP, on the same host as the WebSocket; 0: any free port
    std::map<std::string, std::string> services;  // name -> its TCP backend, "HOST:PORT"
};

struct RelaySimConfig {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;  // 0: any free port
    std::optional<TlsIdentity> tls;       // serve wss instead of ws; the QUIC endpoint's identity
    std::optional<QuicEndpointConfig> quic;  // also serve QUIC (needs `tls`)
    std::optional<TunnelEndpointConfig> tunnel;  // also serve the tunnel (needs `tls`)
    std::optional<std::string> api_key;   // the key clients must present; none: any key
    MarketOptions market;
    // Serve this recording to every client in place of the synthetic market
    // (the market's ping interval still applies; its flood flag does not).
    std::shared_ptr<const RecordedMarket> replay;
    ReplayPace replay_pace = ReplayPace::recorded;
    std::size_t max_client_message_bytes = 64 * 1024;
    std::shared_ptr<spdlog::logger> logger;  // none: silent
};

inline constexpr const char* kWsPath = "/api/ws/l2";

// streaming: at the configured rate (or flooding, when so configured);
// flooding: as fast as each client takes the messages, whatever the rate.
enum class MarketFlow { streaming, paused, flooding };

class RelaySim {
public:
    // Binds the listener; throws std::runtime_error when it cannot (or when
    // the TLS identity does not load).
    explicit RelaySim(RelaySimConfig config);
    // Stops the simulator and closes every connection.
    ~RelaySim();
    RelaySim(const RelaySim&) = delete;
    RelaySim& operator=(const RelaySim&) = delete;

    // Starts serving on the simulator's thread.
    void start();
    // Closes the listener and every connection, and joins the thread.
    void stop();

    std::uint16_t port() const;
    // "ws://HOST:PORT/api/ws/l2", or wss when serving TLS.
    std::string url() const;
    // "quic://HOST:PORT"; empty without a QUIC endpoint.
    std::string quic_url() const;
    // "quic://HOST:PORT" of the tunnel endpoint; empty without one.
    std::string tunnel_url() const;

    // Queues a script; each new connection takes the oldest queued one. A
    // connection that finds the queue empty gets the synthetic market.
    void add_script(ConnectionScript script);

    // Pauses, resumes or floods every synthetic-market stream (scripts are not
    // affected). A paused stream finishes the message it is writing, then
    // sends nothing more and marks its record `market_paused`.
    void set_market_flow(MarketFlow flow);

    std::vector<ConnectionRecord> connections() const;
    // Blocks the calling thread until `pred` holds or `timeout` passes.
    bool wait_for(const RecordsPredicate& pred, std::chrono::milliseconds timeout) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ladderscope::relay_sim
