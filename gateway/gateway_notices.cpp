#include "gateway/gateway_notices.hpp"

#include <utility>

#include <fmt/format.h>

namespace ladderscope {
namespace {

using tws::NoticeKind;

// Codes kept apart for the log: beyond this many the rest share one slot, so
// a gateway inventing codes cannot grow the set without bound.
constexpr std::size_t kMaxSeenCodes = 256;

// What TWS appends after the documented text: "...is broken:usfarm" gives
// "usfarm". Empty when it appends nothing.
std::string detail_of(const tws::NoticeCode& notice, const std::string& text) {
    if (notice.kind == NoticeKind::farm_broken || notice.kind == NoticeKind::farm_ok ||
        notice.kind == NoticeKind::farm_idle) {
        const auto colon = text.rfind(':');
        if (colon != std::string::npos && colon + 1 < text.size()) return text.substr(colon + 1);
    }
    return {};
}

}  // namespace

GatewayNotices::GatewayNotices(std::shared_ptr<FeedHealth> health) : health_(std::move(health)) {}

std::string GatewayNotices::status_text(const tws::NoticeCode& notice, const std::string& detail) {
    std::string text = fmt::format("TWS {}: {}", notice.code, notice.text);
    if (!detail.empty()) text += fmt::format(" ({})", detail);
    if (!notice.hint.empty()) text += fmt::format(" \u2014 {}", notice.hint);
    return text;
}

GatewayNotices::Verdict GatewayNotices::note(const tws::ErrorMessage& e) {
    bool first = false;
    if (seen_codes_.size() < kMaxSeenCodes) {
        first = seen_codes_.insert(e.code).second;
    } else {
        first = !seen_codes_.contains(e.code) && seen_codes_.insert(-1).second;
    }
    const tws::NoticeCode* notice = tws::find_notice_code(e.code);
    if (!notice) return Verdict{first, std::nullopt, nullptr};
    const std::string detail = detail_of(*notice, e.text);
    switch (notice->kind) {
        case NoticeKind::farm_broken:
            if (!broken_farms_.insert(detail).second) return Verdict{false, std::nullopt, notice};
            return stall(*notice, detail);
        case NoticeKind::farm_ok:
            if (broken_farms_.erase(detail) == 0) return Verdict{first, std::nullopt, notice};
            return resume(*notice, detail, first);
        case NoticeKind::link_lost:
            if (link_lost_) return Verdict{false, std::nullopt, notice};
            link_lost_ = true;
            return stall(*notice, detail);
        case NoticeKind::competing_session:
            if (competing_) return Verdict{false, std::nullopt, notice};
            competing_ = true;
            return stall(*notice, detail);
        case NoticeKind::link_restored:
        case NoticeKind::link_restored_lost: {
            const bool was_lost = std::exchange(link_lost_, false);
            competing_ = false;
            Verdict verdict = resume(*notice, detail, first || was_lost);
            if (notice->kind == NoticeKind::link_restored_lost) {
                // The subscriptions are gone: the trader has to know.
                Verdict shown = show(*notice, detail);
                shown.log = true;
                return shown;
            }
            return verdict;
        }
        case NoticeKind::depth_unavailable:
        case NoticeKind::depth_limit:
        case NoticeKind::not_subscribed:
            return show(*notice, detail);
        case NoticeKind::farm_idle:
        case NoticeKind::book_reset:
            break;
    }
    return Verdict{first || notice->kind == NoticeKind::book_reset, std::nullopt, notice};
}

GatewayNotices::Verdict GatewayNotices::stall(const tws::NoticeCode& notice, const std::string& detail) {
    std::string text = status_text(notice, detail);
    if (health_) health_->note_source_stalled(text);
    shown_ = text;
    shown_stall_ = true;
    return Verdict{true, std::move(text), &notice};
}

GatewayNotices::Verdict GatewayNotices::resume(const tws::NoticeCode& notice, const std::string& detail, bool first) {
    (void)detail;
    if (stalled()) return Verdict{first, std::nullopt, &notice};
    if (health_) health_->note_source_resumed();
    if (!shown_stall_) return Verdict{true, std::nullopt, &notice};
    shown_.clear();
    shown_stall_ = false;
    return Verdict{true, std::string(), &notice};
}

GatewayNotices::Verdict GatewayNotices::show(const tws::NoticeCode& notice, const std::string& detail) {
    std::string text = status_text(notice, detail);
    if (text == shown_) return Verdict{false, std::nullopt, &notice};
    shown_ = text;
    shown_stall_ = false;
    return Verdict{true, std::move(text), &notice};
}

std::optional<std::string> GatewayNotices::new_connection() {
    broken_farms_.clear();
    link_lost_ = false;
    competing_ = false;
    if (health_) health_->note_source_resumed();
    if (!shown_stall_) return std::nullopt;
    shown_.clear();
    shown_stall_ = false;
    return std::string();
}

}  // namespace ladderscope
