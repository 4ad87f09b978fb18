#pragma once
// What the simulator's market sessions share when they send as fast as a
// client takes it: the size of one batch, and how a client counts what it
// was sent.
#include <cstddef>
#include <cstdint>
#include <variant>

#include "tools/l2_encoding/l2_encoder.hpp"

namespace ladderscope::relay_sim {

// Messages are sent in batches of about this many bytes, one write each.
inline constexpr std::size_t kFloodBatchBytes = 32 * 1024;

// How many depth operations a client makes of `message`.
inline std::uint64_t depth_operations(const L2Message& message) {
    if (std::holds_alternative<l2::Depth>(message)) return 1;
    if (const auto* s = std::get_if<l2::Snapshot>(&message)) return s->bids.size() + s->asks.size();
    return 0;
}

}  // namespace ladderscope::relay_sim
