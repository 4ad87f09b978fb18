#include "session/liquidity_updates.hpp"

namespace ladderscope {
namespace {

std::vector<LiquidityLevel> levels_of(const LiquidityTracker& tracker, Side side,
                                      const std::vector<AggregatedLevel>& shown, LiquidityWindow window) {
    std::vector<LiquidityLevel> out;
    out.reserve(shown.size());
    for (const AggregatedLevel& level : shown) {
        LiquidityLevel& row_set = out.emplace_back();
        row_set.price = level.price;
        row_set.traded = tracker.traded(side, level.price, window);
        row_set.rows.reserve(level.exchanges.size());
        for (const auto& [maker, size] : level.exchanges) {
            const MakerLiquidity figures = tracker.maker_liquidity(side, level.price, maker, window);
            row_set.rows.push_back(LiquidityRow{maker, figures.added, figures.filled, figures.pulled});
        }
    }
    return out;
}

}  // namespace

LiquidityUpdatePayload build_liquidity_update(const AppState& state, const DepthUpdatePayload& shown) {
    const LiquidityTracker& tracker = state.liquidity;
    const LiquidityWindow window = state.liquidity_window;
    LiquidityUpdatePayload p;
    p.window = std::string(liquidity_window_name(window));
    p.bids = levels_of(tracker, Side::bid, shown.bids, window);
    p.asks = levels_of(tracker, Side::ask, shown.asks, window);
    p.off_venue = tracker.off_venue(window);
    p.print_volume = tracker.print_volume();
    p.venue_volume = tracker.venue_volume();
    return p;
}

std::optional<std::string> LiquidityUpdates::at_tick(const AppState& state,
                                                      const std::optional<DepthUpdatePayload>& shown,
                                                      bool depth_sent) {
    if (!state.liquidity_columns) {
        last_sent_.clear();
        return std::nullopt;
    }
    if (!shown) return std::nullopt;
    // Unchanged levels, figures and window give the payload sent last.
    const std::uint64_t revision = state.liquidity.revision();
    const bool same_inputs = !depth_sent && built_revision_ == revision && built_window_ == state.liquidity_window;
    if (same_inputs && !last_sent_.empty()) return std::nullopt;
    built_revision_ = revision;
    built_window_ = state.liquidity_window;
    std::string json = to_json(build_liquidity_update(state, *shown));
    if (json == last_sent_) return std::nullopt;
    last_sent_ = json;
    return json;
}

}  // namespace ladderscope
