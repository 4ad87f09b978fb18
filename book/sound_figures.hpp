#pragma once
// The one rule every source (relay, gateway, recording) applies to the
// figures of a depth row or a trade before it reaches the book, the tape or
// a file: a price or a size that fails it makes its message undecodable.
//
// A price is a finite number from 0 up to kMaxPrice, the largest price whose
// level key (price x 10000) is still a whole number a double holds exactly;
// above it, levels can no longer be told apart. A size is a whole number of
// shares from 0 up to kMaxSize (2^53), the largest that the page's numbers
// (doubles) show exactly. NaN fails both (every comparison with it is false).
#include <cstdint>

namespace ladderscope {

inline constexpr std::int64_t kMaxSize = std::int64_t{1} << 53;
inline constexpr double kMaxPrice = static_cast<double>(kMaxSize) / 10000.0;

constexpr bool is_sound_price(double price) noexcept { return price >= 0.0 && price <= kMaxPrice; }

constexpr bool is_sound_size(std::int64_t size) noexcept { return size >= 0 && size <= kMaxSize; }

// A size as a floating-point number (the gateway's): whole or not, it is
// truncated toward zero where it is used; NaN fails.
constexpr bool is_sound_size(double size) noexcept {
    return size >= 0.0 && size <= static_cast<double>(kMaxSize);
}

}  // namespace ladderscope
