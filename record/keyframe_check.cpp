#include "record/keyframe_check.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

namespace ladderscope {
namespace {

Expected<void> check_rows(const std::vector<KeyframeRow>& rows, const char* side) {
    boost::unordered_flat_set<std::int32_t> seen;
    seen.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const KeyframeRow& row = rows[i];
        auto bad = [&](const char* what) {
            return make_error(std::string("keyframe ") + side + " row " + std::to_string(i) + ": " + what);
        };
        if (row.position < 0 || row.position > kMaxKeyframePosition) return bad("the position is out of range");
        if (!seen.insert(row.position).second) return bad("a second row at its position");
    }
    return {};
}

}  // namespace

// The rows' and the tape's prices and sizes were checked as the record was
// decoded, by the rule every source applies (book/sound_figures.hpp).
Expected<void> check_keyframe(const Keyframe& k) {
    if (auto bids = check_rows(k.bids, "bids"); !bids) return bids;
    if (auto asks = check_rows(k.asks, "asks"); !asks) return asks;
    const auto finite_non_negative = [](double v) { return std::isfinite(v) && v >= 0.0; };
    if (!finite_non_negative(k.volume.total_volume) || !finite_non_negative(k.volume.vwap)) {
        return make_error("keyframe volume: not a finite non-negative number");
    }
    if (k.luld && (!finite_non_negative(k.luld->limit_up) || !finite_non_negative(k.luld->limit_down))) {
        return make_error("keyframe LULD band: not a finite non-negative number");
    }
    return {};
}

}  // namespace ladderscope
