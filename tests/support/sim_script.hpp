#pragma once
// Building blocks for the relay simulator's connection scripts.
#include <cstddef>
#include <cstdint>
#include <utility>

#include "relay/l2_message.hpp"
#include "tools/relay_sim/relay_sim.hpp"
#include "tools/relay_sim/script.hpp"

namespace ladderscope::testing {

// Waits until the client has sent `n` subscription frames.
inline relay_sim::ScriptStep await_subscriptions(std::size_t n) {
    return relay_sim::step::Await{relay_sim::step::Inbound::subscription, n};
}

// Sends `message` in an envelope numbered `seq`.
inline relay_sim::ScriptStep send(std::uint64_t seq, L2Message message) {
    return relay_sim::step::SendEnvelope{L2Envelope{seq, std::move(message)}};
}

// True when every connection the simulator accepted has ended: the detached
// client closes its own once it sees the stop signal.
inline bool all_connections_ended(const relay_sim::RelaySim& sim) {
    for (const auto& c : sim.connections()) {
        if (!c.ended) return false;
    }
    return true;
}

}  // namespace ladderscope::testing
