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

std::string delivery_script(std::string_view batch_text) {
    static constexpr std::string_view head =
        "if (typeof window.__ladderscopeDeliver === 'function') window.__ladderscopeDeliver(\"";
    static constexpr std::string_view tail = "\");";
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(head.size() + batch_text.size() + batch_text.size() / 8 + tail.size());
    out += head;
    for (std::size_t i = 0; i < batch_text.size(); ++i) {
        const auto c = static_cast<unsigned char>(batch_text[i]);
        // U+2028 and U+2029 (E2 80 A8/A9) end a line in older engines' literals.
        if (c == 0xe2 && i + 2 < batch_text.size() && static_cast<unsigned char>(batch_text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(batch_text[i + 2]) & 0xfe) == 0xa8) {
            out += static_cast<unsigned char>(batch_text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f || c == '<') {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xf];
        } else {
            out += static_cast<char>(c);
        }
    }
    out += tail;
    return out;
}

}  // namespace ladderscope::window
