#include "session/feed_arrivals.hpp"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>

#include "contract/app_state.hpp"
#include "contract/feed_recorder.hpp"

namespace ladderscope {

FeedArrivals::FeedArrivals(boost::asio::any_io_executor executor, FeedClock clock)
    : executor_(std::move(executor)), clock_(std::move(clock)) {}

std::chrono::steady_clock::time_point FeedArrivals::batch_time() {
    if (!batch_) {
        // The batch lasts until the core's loop has run what is queued now:
        // every record handed over in this pass shares the one reading.
        batch_ = clock_();
        boost::asio::post(executor_, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->batch_.reset();
        });
    }
    return *batch_;
}

ArrivalStamp FeedArrivals::stamp(FeedKind kind) {
    ArrivalStamp s{batch_time(), ++number_, 0};
    switch (kind) {
        case FeedKind::depth:
            s.paired_before = trades_arrived_;
            ++depth_arrived_;
            break;
        case FeedKind::trade:
            s.paired_before = depth_arrived_;
            ++trades_arrived_;
            break;
        default: break;
    }
    return s;
}

void FeedArrivals::attach(FeedReceivers& r, AppState& state) {
    auto self = shared_from_this();
    depth_waiting_records_ = r.depth.waiting();
    trade_waiting_records_ = r.trade.waiting();
    volume_waiting_records_ = r.volume.waiting();
    company_waiting_records_ = r.company.waiting();
    status_waiting_records_ = r.depth_status.waiting();
    luld_waiting_records_ = r.luld.waiting();
    // Each stamper holds the arrivals; the state outlives every session.
    r.depth.stamp_arrivals([self, &state](const DepthOperation& op) {
        const auto s = self->stamp(FeedKind::depth);
        if (state.recorder) state.recorder->note_depth(op, s.at);
        return s;
    });
    r.trade.stamp_arrivals([self, &state](const TradeRecord& trade) {
        const auto s = self->stamp(FeedKind::trade);
        if (state.recorder) state.recorder->note_trade(trade, s.at);
        return s;
    });
    r.volume.stamp_arrivals([self, &state](const VolumeRecord& volume) {
        const auto s = self->stamp(FeedKind::volume);
        if (state.recorder) state.recorder->note_volume(volume, s.at);
        return s;
    });
    r.company.stamp_arrivals([self, &state](const CompanyMessage& company) {
        const auto s = self->stamp(FeedKind::company);
        if (state.recorder) state.recorder->note_company(company, s.at);
        return s;
    });
    r.depth_status.stamp_arrivals([self, &state](const std::string& text) {
        const auto s = self->stamp(FeedKind::depth_status);
        if (state.recorder) state.recorder->note_depth_status(text, s.at);
        return s;
    });
    r.luld.stamp_arrivals([self, &state](const LuldBand& band) {
        const auto s = self->stamp(FeedKind::luld);
        if (state.recorder) state.recorder->note_luld(band, s.at);
        return s;
    });
}

void FeedArrivals::note_waiting(FeedRecorder& recorder) const {
    // Rare (a recording's start), so each record's note is kept as a call.
    std::vector<std::pair<std::uint64_t, std::function<void()>>> notes;
    depth_waiting_records_.for_each([&](const DepthOperation& op, const ArrivalStamp& s) {
        notes.emplace_back(s.number, [&recorder, op, s] { recorder.note_depth(op, s.at); });
    });
    trade_waiting_records_.for_each([&](const TradeRecord& trade, const ArrivalStamp& s) {
        notes.emplace_back(s.number, [&recorder, trade, s] { recorder.note_trade(trade, s.at); });
    });
    volume_waiting_records_.for_each([&](const VolumeRecord& volume, const ArrivalStamp& s) {
        notes.emplace_back(s.number, [&recorder, volume, s] { recorder.note_volume(volume, s.at); });
    });
    company_waiting_records_.for_each([&](const CompanyMessage& company, const ArrivalStamp& s) {
        notes.emplace_back(s.number, [&recorder, company, s] { recorder.note_company(company, s.at); });
    });
    status_waiting_records_.for_each([&](const std::string& text, const ArrivalStamp& s) {
        notes.emplace_back(s.number, [&recorder, text, s] { recorder.note_depth_status(text, s.at); });
    });
    luld_waiting_records_.for_each([&](const LuldBand& band, const ArrivalStamp& s) {
        notes.emplace_back(s.number, [&recorder, band, s] { recorder.note_luld(band, s.at); });
    });
    std::stable_sort(notes.begin(), notes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& note : notes) note.second();
}

}  // namespace ladderscope
