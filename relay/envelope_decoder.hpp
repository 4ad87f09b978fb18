#pragma once
// Strict decoding of one relay data message (a MessagePack map).
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/expected.hpp"
#include "relay/l2_message.hpp"

namespace ladderscope {

// Decodes the envelope that starts at the first byte of `bytes`. Every
// acceptance and rejection rule of the relay format applies; the buffer must
// hold that one envelope and nothing after it. A failure gives a descriptive
// text (for the client's log line). Never throws.
Expected<L2Envelope> decode_envelope(std::span<const std::uint8_t> bytes);

}  // namespace ladderscope
