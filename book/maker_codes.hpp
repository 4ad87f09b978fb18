#pragma once
// Market-maker texts as 64-bit codes, so that the tables keyed by maker
// hash and compare an integer instead of a string. A text of up to seven bytes
// (every exchange or market-participant code a feed sends) is its own code:
// its bytes and its length packed, with no table at all. A longer text gets
// an id from a table, handed out in order of first sight. Codes of the two
// kinds never meet, no code is NONE, and bits 59..61 are always clear for the
// caller's own use.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <boost/endian/conversion.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

namespace ladderscope {

class MakerCodes {
public:
    static constexpr std::uint64_t NONE = 0;  // the code of no text
    static constexpr std::uint64_t SPARE_BITS = std::uint64_t{7} << 59;
    // Long texts kept. A feed that names more (only a broken or hostile one
    // would) gets one shared code for all the later ones.
    static constexpr std::uint64_t LIMIT = 16384;

    // The code of `text`, given one on first sight.
    std::uint64_t intern(std::string_view text);
    // The code of `text`, or NONE for a long text never interned.
    std::uint64_t find(std::string_view text) const;

private:
    static constexpr std::size_t PACKED_LENGTH = 7;
    static constexpr std::uint64_t INTERNED = std::uint64_t{1} << 63;
    static constexpr std::uint64_t PACKED = std::uint64_t{1} << 62;
    static constexpr std::uint64_t OVERFLOW_CODE = INTERNED | (LIMIT + 1);
    static std::uint64_t packed(std::string_view text) noexcept;
    std::uint64_t intern_long(std::string_view text);

    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };
    struct TextEqual {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
    };
    boost::unordered_flat_map<std::string, std::uint64_t, TextHash, TextEqual> long_texts_;
};

// Packs a text of at most seven bytes: the flag, the length in bits 56..58
// and the bytes below, read as two word loads instead of a copy loop.
inline std::uint64_t MakerCodes::packed(std::string_view text) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::uint64_t bytes = 0;
    if (n >= 4) {
        // The first four bytes, then the last four shifted so that only the
        // bytes past the first four are left (none for four).
        const std::uint64_t first = boost::endian::load_little_u32(p);
        const std::uint64_t last = boost::endian::load_little_u32(p + n - 4);
        bytes = first | ((last >> (8 * (8 - n))) << 32);
    } else {
        for (std::size_t i = 0; i < n; ++i) bytes |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    }
    return PACKED | (static_cast<std::uint64_t>(n) << 56) | bytes;
}

inline std::uint64_t MakerCodes::intern(std::string_view text) {
    return text.size() <= PACKED_LENGTH ? packed(text) : intern_long(text);
}

inline std::uint64_t MakerCodes::intern_long(std::string_view text) {
    if (const auto found = long_texts_.find(text); found != long_texts_.end()) return found->second;
    if (long_texts_.size() >= LIMIT) return OVERFLOW_CODE;
    const std::uint64_t code = INTERNED | (long_texts_.size() + 1);
    long_texts_.emplace(std::string(text), code);
    return code;
}

inline std::uint64_t MakerCodes::find(std::string_view text) const {
    if (text.size() <= PACKED_LENGTH) return packed(text);
    const auto found = long_texts_.find(text);
    return found == long_texts_.end() ? NONE : found->second;
}

}  // namespace ladderscope
