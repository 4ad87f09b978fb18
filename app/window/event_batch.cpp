#include "app/window/event_batch.hpp"

#include <string_view>

#include "base/utf8.hpp"

namespace ladderscope::window {
namespace {

bool encodable(std::string_view text) {
    return text.find_first_of(std::string_view("\0\x1e\x1f", 3)) == std::string_view::npos && is_valid_utf8(text);
}

}  // namespace

EncodedBatch encode_event_batch(std::span<const QueuedEvent> events) {
    EncodedBatch batch;
    std::size_t size = 0;
    for (const auto& e : events) size += e.name.size() + e.payload_json.size() + 2;
    batch.text.reserve(size);
    for (const auto& e : events) {
        if (e.name.empty() || !encodable(e.name) || !encodable(e.payload_json)) {
            ++batch.refused;
            continue;
        }
        if (!batch.text.empty()) batch.text += event_record_separator;
        batch.text += e.name;
        batch.text += event_field_separator;
        batch.text += e.payload_json;
    }
    return batch;
}

}  // namespace ladderscope::window
