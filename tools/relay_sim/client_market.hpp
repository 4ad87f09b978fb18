#pragma once
// The market a client gets once its script (if any) hands over: the
// recording when the simulator replays one, else a synthetic market seeded
// for this connection. Both endpoints serve it the same way.
#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "tools/relay_sim/relay_peer.hpp"
#include "tools/relay_sim/sim_shared.hpp"

namespace ladderscope::relay_sim {

// Returns when the client leaves.
boost::asio::awaitable<void> run_client_market(RelayPeer& peer, SimShared& shared, std::uint64_t connection_id);

}  // namespace ladderscope::relay_sim
