#pragma once
// The spans the liquidity figures are summed over, and their names in
// commands, settings and payloads.
#include <cstdint>
#include <optional>
#include <string_view>

namespace ladderscope {

enum class LiquidityWindow : std::uint8_t {
    ten_seconds = 0,    // "10s": the current second and the nine before it
    sixty_seconds = 1,  // "60s": the current second and the 59 before it
    session = 2,        // "session": since the feed session started
};

inline constexpr std::size_t LIQUIDITY_WINDOW_COUNT = 3;
inline constexpr LiquidityWindow DEFAULT_LIQUIDITY_WINDOW = LiquidityWindow::sixty_seconds;

constexpr std::string_view liquidity_window_name(LiquidityWindow window) noexcept {
    switch (window) {
        case LiquidityWindow::ten_seconds: return "10s";
        case LiquidityWindow::session: return "session";
        case LiquidityWindow::sixty_seconds: break;
    }
    return "60s";
}

// The window a name stands for; nothing for any other text (exact match).
constexpr std::optional<LiquidityWindow> liquidity_window_named(std::string_view name) noexcept {
    if (name == "10s") return LiquidityWindow::ten_seconds;
    if (name == "60s") return LiquidityWindow::sixty_seconds;
    if (name == "session") return LiquidityWindow::session;
    return std::nullopt;
}

}  // namespace ladderscope
