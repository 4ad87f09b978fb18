#pragma once
// Plays a connection script over a peer, whatever carries it.
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "tools/relay_sim/relay_peer.hpp"
#include "tools/relay_sim/script.hpp"

namespace ladderscope::relay_sim {

enum class ScriptEnd {
    finished,     // all steps done; the connection stays open
    ended,        // a Close or Drop step ended the connection
    client_gone,  // the client left before the script was over
    market,       // a StreamMarket step hands the connection over
};

// Runs the steps in order; stops early when the client leaves.
boost::asio::awaitable<ScriptEnd> run_script(RelayPeer& peer, const std::vector<ScriptStep>& steps);

}  // namespace ladderscope::relay_sim
