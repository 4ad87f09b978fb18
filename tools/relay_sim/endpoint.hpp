#pragma once
// The simulator's endpoints: the WebSocket relay, the QUIC relay and the
// tunnel. Each binds at once (throwing std::runtime_error when it cannot, or
// when its TLS identity or settings do not load) and serves on the
// simulator's io_context.
#include <cstdint>
#include <memory>

#include <boost/asio/io_context.hpp>

#include "tools/relay_sim/sim_shared.hpp"

namespace ladderscope::relay_sim {

class Endpoint {
public:
    virtual ~Endpoint() = default;
    virtual std::uint16_t port() const = 0;
    // Starts accepting (on the io_context's thread).
    virtual void start() = 0;
    // Closes the endpoint and every connection; call on the io_context's thread.
    virtual void stop() = 0;
};

// "/api/ws/l2" over TCP, with TLS when the simulator has an identity.
std::unique_ptr<Endpoint> make_ws_endpoint(boost::asio::io_context& io, std::shared_ptr<SimShared> shared);
// ALPN "orvane-l2": the market as datagrams and one-message streams.
std::unique_ptr<Endpoint> make_quic_endpoint(boost::asio::io_context& io, std::shared_ptr<SimShared> shared);
// ALPN "orvane-tunnel": TCP backends carried over bidirectional streams.
std::unique_ptr<Endpoint> make_tunnel_endpoint(boost::asio::io_context& io, std::shared_ptr<SimShared> shared);

}  // namespace ladderscope::relay_sim
