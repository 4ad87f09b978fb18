#pragma once
// A batch of events as it crosses into the page: one text, because WebKit
// hands only scalar arguments to page functions. Records are separated by
// U+001E and each record's name from its JSON payload by U+001F; valid JSON
// text never holds either character unescaped, so no payload needs escaping.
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

// The script that hands `batch_text` (an encoded batch) to the page: a call
// of the bridge's delivery function with the text as a JavaScript string
// literal. Every quote, backslash, control character, line or paragraph
// separator and "<" is escaped, so the text can only ever be a string: no
// payload can end the literal or add code to the script.
std::string delivery_script(std::string_view batch_text);

}  // namespace ladderscope::window
