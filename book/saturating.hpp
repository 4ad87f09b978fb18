#pragma once
#include <cstdint>
#include <limits>

namespace ladderscope {

// Adds two sizes without overflowing: feed sizes are outside input, and an
// overflowing signed sum would be undefined behaviour.
inline std::int64_t saturating_add(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

}  // namespace ladderscope
