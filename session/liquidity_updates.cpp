#include "session/liquidity_updates.hpp"

#include <algorithm>
#include <string_view>

#include <boost/unordered/unordered_flat_map.hpp>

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

// The figures of grouped levels: each bucket sums the figures of the exact
// prices of the book that fall in it, and each maker's row its figures at
// those prices.
std::vector<LiquidityLevel> grouped_levels_of(const AppState& state, Side side,
                                              const std::vector<AggregatedLevel>& shown, std::int64_t step) {
    const LiquidityTracker& tracker = state.liquidity;
    const LiquidityWindow window = state.liquidity_window;
    std::vector<LiquidityLevel> out;
    out.reserve(shown.size());
    boost::unordered_flat_map<std::int64_t, std::size_t> index_of;
    for (const AggregatedLevel& level : shown) {
        index_of.emplace(level_key(level.price), out.size());
        LiquidityLevel& row_set = out.emplace_back();
        row_set.price = level.price;
        row_set.rows.reserve(level.exchanges.size());
        for (const auto& [maker, size] : level.exchanges) row_set.rows.push_back(LiquidityRow{maker, 0, 0, 0});
    }
    if (out.empty()) return out;
    const bool bid = side == Side::bid;
    std::vector<std::string_view> seen;
    for (const AggregatedLevel& exact : state.book.aggregate_side(side, state.book.row_count(side))) {
        const auto found = index_of.find(bucket_key(level_key(exact.price), step, bid));
        if (found == index_of.end()) continue;
        LiquidityLevel& row_set = out[found->second];
        row_set.traded += tracker.traded(side, exact.price, window);
        seen.clear();
        for (const auto& [maker, size] : exact.exchanges) {
            if (std::find(seen.begin(), seen.end(), maker) != seen.end()) continue;  // a maker's cell per price
            seen.push_back(maker);
            const MakerLiquidity figures = tracker.maker_liquidity(side, exact.price, maker, window);
            for (LiquidityRow& row : row_set.rows) {
                if (row.mm != maker) continue;
                row.added += figures.added;
                row.filled += figures.filled;
                row.pulled += figures.pulled;
                break;
            }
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
    if (const std::int64_t step = price_grouping_step(state.price_grouping); step > 0) {
        p.bids = grouped_levels_of(state, Side::bid, shown.bids, step);
        p.asks = grouped_levels_of(state, Side::ask, shown.asks, step);
    } else {
        p.bids = levels_of(tracker, Side::bid, shown.bids, window);
        p.asks = levels_of(tracker, Side::ask, shown.asks, window);
    }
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
