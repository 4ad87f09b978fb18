#pragma once
// A batch of events as it crosses into the page: one text, the answer to the
// page's standing request for events (a string value, never script text).
// Records are separated by U+001E and each record's name from its JSON
// payload by U+001F; valid JSON text never holds either character
// unescaped, so no payload needs escaping.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "app/window/event_queue.hpp"

namespace ladderscope::window {

inline constexpr char event_record_separator = '\x1e';
inline constexpr char event_field_separator = '\x1f';

struct EncodedBatch {
    std::string text;          // empty when no event could be encoded
    std::size_t refused = 0;   // events left out: invalid UTF-8 or control bytes
};

// Encodes `events` in order. An event whose name or payload is not valid
// UTF-8, or holds a NUL or a separator, is left out and counted: it could not
// be valid JSON, and it must not shift the records after it.
EncodedBatch encode_event_batch(std::span<const QueuedEvent> events);

}  // namespace ladderscope::window
