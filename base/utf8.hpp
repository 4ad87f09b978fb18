#pragma once
// UTF-8 validation for text that arrives from a peer: the relay's MessagePack
// strings and the control-stream reply lines. Garbled text must never reach the
// page, so both are checked before they become std::string values.
#include <cstddef>
#include <string_view>

namespace ladderscope {

namespace detail {
bool validate_utf8(const unsigned char* bytes, std::size_t size) noexcept;
}

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates, no
// code points above U+10FFFF, no truncated sequences.
inline bool is_valid_utf8(const unsigned char* bytes, std::size_t size) noexcept {
    // Most relay texts are short ASCII (symbols, sides, venue codes).
    if (size <= 16) {
        unsigned char any = 0;
        for (std::size_t i = 0; i < size; ++i) any |= bytes[i];
        if (any < 0x80) return true;
    }
    return detail::validate_utf8(bytes, size);
}

inline bool is_valid_utf8(std::string_view text) noexcept {
    return is_valid_utf8(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

}  // namespace ladderscope
