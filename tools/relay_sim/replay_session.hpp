#pragma once
// Serves a recording to one client: waits for its subscription, then sends
// the recording's messages in order (the first keyframe as a snapshot first),
// at the recorded pace or as fast as the client takes them. Once the last
// one is out the connection stays open and quiet (Ping texts aside) until
// the client leaves; the record says how far the replay got.
#include <atomic>
#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "tools/relay_sim/recorded_market.hpp"
#include "tools/relay_sim/relay_peer.hpp"

namespace ladderscope::relay_sim {

// While `paused` holds nothing is sent, and the recorded pace resumes where
// it stopped; while `flooding` (when given) holds, the replay runs flat.
boost::asio::awaitable<void> run_replay_session(RelayPeer& peer, const RecordedMarket& market, ReplayPace pace,
                                                std::chrono::milliseconds ping_interval,
                                                const std::atomic<bool>& paused,
                                                const std::atomic<bool>* flooding = nullptr);

}  // namespace ladderscope::relay_sim
