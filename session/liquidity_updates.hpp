#pragma once
// The "liquidity-update" event: the tracker's figures for the levels the
// last "depth-update" showed, sent at a depth tick when the page shows the
// liquidity columns and something in it changed since the last one sent.
#include <cstdint>
#include <optional>
#include <string>

#include "contract/app_state.hpp"
#include "contract/ui_records.hpp"

namespace ladderscope {

// The payload for the levels of `shown`, in its order, over the state's window.
LiquidityUpdatePayload build_liquidity_update(const AppState& state, const DepthUpdatePayload& shown);

// What one depth forwarder sent last, to send only what changed.
class LiquidityUpdates {
public:
    // At a tick, after the tick's "depth-update" if there was one
    // (`depth_sent`; `shown` is the last one sent, the levels the page
    // shows): the JSON to emit, or nothing. Nothing while the columns are
    // hidden or before the session's first depth update; the first tick
    // after they are shown again always sends. The tracker must have been
    // advanced to the tick's time.
    std::optional<std::string> at_tick(const AppState& state, const std::optional<DepthUpdatePayload>& shown,
                                       bool depth_sent);

private:
    std::string last_sent_;  // empty: nothing sent since the columns were shown
    std::optional<std::uint64_t> built_revision_;
    LiquidityWindow built_window_ = DEFAULT_LIQUIDITY_WINDOW;
};

}  // namespace ladderscope
