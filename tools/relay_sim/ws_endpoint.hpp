#pragma once
// The simulator's WebSocket endpoint: TCP (and TLS) accept, the HTTP upgrade
// with its path and API-key checks, and the WebSocket side of RelayPeer.
#include <cstdint>
#include <memory>

#include <boost/asio/io_context.hpp>

#include "tools/relay_sim/sim_shared.hpp"

namespace ladderscope::relay_sim {

class WsEndpoint {
public:
    // Binds the listener at once; throws std::runtime_error on failure.
    WsEndpoint(boost::asio::io_context& io, std::shared_ptr<SimShared> shared);
    ~WsEndpoint();

    std::uint16_t port() const;
    // Starts accepting (on the io_context's thread).
    void start();
    // Closes the listener and every connection; call on the io_context's thread.
    void stop();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace ladderscope::relay_sim
