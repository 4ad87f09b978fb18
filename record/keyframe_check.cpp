#include "record/keyframe_check.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

namespace ladderscope {
namespace {

bool price_ok(double price) { return std::isfinite(price) && price >= 0.0; }
bool size_ok(std::int64_t size) { return size >= 0 && size <= kMaxKeyframeSize; }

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
        if (!price_ok(row.price)) return bad("the price is not a finite non-negative number");
        if (!size_ok(row.size)) return bad("the size is out of range");
    }
    return {};
}

}  // namespace

Expected<void> check_keyframe(const Keyframe& k) {
    if (auto bids = check_rows(k.bids, "bids"); !bids) return bids;
    if (auto asks = check_rows(k.asks, "asks"); !asks) return asks;
    for (std::size_t i = 0; i < k.tape.size(); ++i) {
        if (!price_ok(k.tape[i].price) || !size_ok(k.tape[i].size)) {
            return make_error("keyframe tape trade " + std::to_string(i) + ": the price or the size is out of range");
        }
    }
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
