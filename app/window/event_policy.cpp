#include "app/window/event_policy.hpp"

#include "contract/ui_records.hpp"
#include "session/clock_grid.hpp"
#include "session/depth_forwarder.hpp"

namespace ladderscope::window {
namespace {

// Time for the core to build and hand over a tick's update.
constexpr std::chrono::milliseconds kAfterTick{20};

}  // namespace

bool is_urgent_event(std::string_view name) noexcept {
    return name != event::trade_update && name != event::feed_health && name != event::recording_status;
}

std::chrono::milliseconds wait_after_next_tick(std::chrono::steady_clock::time_point now) {
    return std::chrono::ceil<std::chrono::milliseconds>(next_on_grid(now, kDepthTick) - now) + kAfterTick;
}

}  // namespace ladderscope::window
