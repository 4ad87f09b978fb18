#pragma once
// Serves the synthetic market to one client: waits for its subscription, sends
// the company details, a notice and a snapshot, then streams changes at the
// configured rate (or as fast as possible), with a Ping text now and then and
// the LULD band once the client asks for it.
#include <atomic>
#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "tools/relay_sim/relay_peer.hpp"
#include "tools/relay_sim/synthetic_market.hpp"

namespace ladderscope::relay_sim {

// Returns when the client leaves. While `paused` holds, nothing is sent;
// while `flooding` (when given) holds, the market floods whatever `options`
// say.
boost::asio::awaitable<void> run_market_session(RelayPeer& peer, const MarketOptions& options, std::uint64_t seed,
                                                const std::atomic<bool>& paused,
                                                const std::atomic<bool>* flooding = nullptr);

}  // namespace ladderscope::relay_sim
