#pragma once
// The page's zoom in percent: the range a command takes, and the level of a
// fresh install (also used for a saved level outside the range).
#include <cstdint>

namespace ladderscope {

inline constexpr std::uint32_t MIN_ZOOM_PERCENT = 50;
inline constexpr std::uint32_t MAX_ZOOM_PERCENT = 200;
inline constexpr std::uint32_t DEFAULT_ZOOM_PERCENT = 100;

}  // namespace ladderscope
