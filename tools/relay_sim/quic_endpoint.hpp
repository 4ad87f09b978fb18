#pragma once
// The simulator's QUIC endpoint: the auth line and its answer on the
// client's control stream, the subscription lines after it, and the QUIC
// side of RelayPeer (data as datagrams or one-message streams).
#include <cstdint>
#include <memory>

#include <boost/asio/io_context.hpp>

#include "tools/relay_sim/sim_shared.hpp"

namespace ladderscope::relay_sim {

class QuicEndpoint {
public:
    // Binds the UDP socket at once; throws std::runtime_error on failure or
    // when the simulator has no TLS identity.
    QuicEndpoint(boost::asio::io_context& io, std::shared_ptr<SimShared> shared);
    ~QuicEndpoint();

    std::uint16_t port() const;
    // Starts accepting (on the io_context's thread).
    void start();
    // Closes the endpoint and every connection; call on the io_context's thread.
    void stop();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace ladderscope::relay_sim
