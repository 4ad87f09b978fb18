#pragma once
// Encodes relay data messages the way the relay does: one flat MessagePack map
// with "seq", "type" (the kind name) and the body's fields. Used by the relay
// simulator, the tests, the fuzz seed corpus and the benchmarks.
#include <cstdint>
#include <vector>

#include "relay/l2_message.hpp"

namespace ladderscope {

// How snapshot entries are written: as maps keyed by field name (the relay's
// form) or as positional arrays of five values (also accepted by the decoder).
enum class EntryForm { map, array };

// The envelope as the relay sends it: every field present ("exchange" even
// when empty, "indicator" as nil when absent), floats always as float64.
std::vector<std::uint8_t> encode_envelope(const L2Envelope& envelope);
std::vector<std::uint8_t> encode_envelope(const L2Envelope& envelope, EntryForm entries);

}  // namespace ladderscope
