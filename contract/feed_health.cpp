#include "contract/feed_health.hpp"

#include <iterator>

#include "contract/ws_url.hpp"

namespace ladderscope {

void FeedHealth::note_fault(FeedFault kind, std::string_view target, std::string_view text, std::int64_t code) {
    reason = FeedReason{kind, redact_url_secrets(shown_target(target)), redact_url_secrets(text), code};
}

void FeedHealth::note_missing(std::uint64_t first, std::uint64_t last) {
    if (first > last) return;
    const std::uint64_t gap = next_gap_++;
    pending_gaps_.emplace(gap, PendingGap{samples_, last - first + 1});
    holes_.emplace(first, Hole{last, gap});
    while (holes_.size() > kMaxHoles && !pending_gaps_.empty()) settle(pending_gaps_.begin());
}

void FeedHealth::note_late(std::uint64_t seq) {
    auto it = holes_.upper_bound(seq);
    if (it == holes_.begin()) return;
    --it;
    const std::uint64_t first = it->first;
    const Hole hole = it->second;
    if (seq > hole.last) return;  // not missing: a repeat, or from before the window

    holes_.erase(it);
    if (first < seq) holes_.emplace(first, Hole{seq - 1, hole.gap});
    if (seq < hole.last) holes_.emplace(seq + 1, Hole{hole.last, hole.gap});
    auto pending = pending_gaps_.find(hole.gap);
    if (pending != pending_gaps_.end() && --pending->second.missing == 0) pending_gaps_.erase(pending);
}

void FeedHealth::settle(std::map<std::uint64_t, PendingGap>::iterator gap) {
    ++gaps;
    missed += gap->second.missing;
    for (auto it = holes_.begin(); it != holes_.end();) {
        it = it->second.gap == gap->first ? holes_.erase(it) : std::next(it);
    }
    pending_gaps_.erase(gap);
}

void FeedHealth::settle_gaps(bool all) {
    ++samples_;
    while (!pending_gaps_.empty()) {
        auto oldest = pending_gaps_.begin();
        if (!all && samples_ - oldest->second.noted_at < kReorderSamples) break;
        settle(oldest);
    }
}

std::uint64_t FeedHealth::missing_in_window() const noexcept {
    std::uint64_t n = 0;
    for (const auto& [gap, pending] : pending_gaps_) n += pending.missing;
    return n;
}

}  // namespace ladderscope
