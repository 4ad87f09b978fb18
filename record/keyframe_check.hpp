#pragma once
// What a keyframe must hold to be taken as a replay's state: it replaces the
// book, the statistics and the tape wholesale, so a row that could never be
// in the book (a negative position, two rows at one position, a price that
// is not a finite non-negative number, a size beyond what a double holds
// exactly) makes the whole keyframe damage, skipped like a damaged block.
#include <cstdint>

#include "base/expected.hpp"
#include "record/recording_records.hpp"

namespace ladderscope {

// Row positions a keyframe may name, on each side.
inline constexpr std::int32_t kMaxKeyframePosition = 65535;
// Sizes are whole numbers a double holds exactly: 0..2^53.
inline constexpr std::int64_t kMaxKeyframeSize = std::int64_t{1} << 53;

// The error names the first field found wrong.
Expected<void> check_keyframe(const Keyframe& keyframe);

}  // namespace ladderscope
