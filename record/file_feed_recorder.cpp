#include "record/file_feed_recorder.hpp"

#include <utility>

#include "base/file_handle.hpp"
#include "contract/app_state.hpp"

namespace ladderscope {

namespace {

RecordingHeader header_of(const RecordingStart& start, std::chrono::steady_clock::time_point mono) {
    RecordingHeader h;
    h.symbol = start.symbol;
    h.protocol = start.protocol;
    h.depth = static_cast<std::uint32_t>(std::min<std::uint64_t>(start.depth, UINT32_MAX));
    h.wall_start_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    h.monotonic_start_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(mono.time_since_epoch()).count();
    return h;
}

std::int64_t time_of_record(const Record& record) { return time_of(record); }
template <class R>
std::int64_t time_of_record(const R& record) {
    return record.t_ns;
}

}  // namespace

FileFeedRecorder::FileFeedRecorder(const RecordingStart& start, RecordingWriterOptions options)
    : FeedRecorder(start.path),
      start_(Clock::now()),
      writer_(start.path, header_of(start, start_), options) {}

FileFeedRecorder::FileFeedRecorder(const RecordingStart& start, std::unique_ptr<RecordingSink> sink,
                                   RecordingWriterOptions options)
    : FeedRecorder(start.path),
      start_(Clock::now()),
      writer_(std::move(sink), header_of(start, start_), options) {}

std::int64_t FileFeedRecorder::now_ns() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count();
}

std::int64_t FileFeedRecorder::ns_of(TimePoint at) const {
    // A batch read its clock a hair before the recording started.
    return at <= start_ ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(at - start_).count();
}

void FileFeedRecorder::note_loss(std::int64_t t_ns) {
    // Where the lost records were: before this one, once the queue has room
    // for the note and the record (the note is not tried into a full queue,
    // where it would only be lost in its turn).
    if (!writer_.has_room(2)) return;
    ++pushed_;
    if (writer_.push(Record(RecordedHealth{t_ns, HealthChange::lost, unnoted_lost_, FeedLink::connecting}))) {
        unnoted_lost_ = 0;
        keyframe_due_ = true;
    }
}

template <class R>
void FileFeedRecorder::push(R record) {
    if (unnoted_lost_ > 0) note_loss(time_of_record(record));
    ++pushed_;
    if (!writer_.push(std::move(record))) ++unnoted_lost_;
}

void FileFeedRecorder::note_depth(const DepthOperation& op, TimePoint at) {
    const auto t = ns_of(at);
    if (unnoted_lost_ > 0) note_loss(t);
    ++pushed_;
    if (!writer_.push_depth(t, op)) ++unnoted_lost_;
}

void FileFeedRecorder::note_trade(const TradeRecord& trade, TimePoint at) {
    tape_.push_back(trade);
    if (tape_.size() > kKeyframeTape) tape_.pop_front();
    push(RecordedTrade{ns_of(at), trade});
}

void FileFeedRecorder::note_volume(const VolumeRecord& volume, TimePoint at) {
    // As the session keeps them: 0 (or less, or NaN) means no new value.
    if (volume.total_volume > 0) volume_.total_volume = volume.total_volume;
    if (volume.vwap > 0) volume_.vwap = volume.vwap;
    push(RecordedVolume{ns_of(at), volume});
}

void FileFeedRecorder::note_company(const CompanyMessage& company, TimePoint at) {
    company_ = company;
    push(RecordedCompany{ns_of(at), company});
}

void FileFeedRecorder::note_depth_status(std::string_view text, TimePoint at) {
    depth_status_ = std::string(text);
    push(RecordedDepthStatus{ns_of(at), depth_status_});
}

void FileFeedRecorder::note_luld(const LuldBand& band, TimePoint at) {
    luld_ = band;
    push(RecordedLuld{ns_of(at), band});
}

void FileFeedRecorder::note_gap(std::uint64_t missed) {
    push(RecordedHealth{now_ns(), HealthChange::gap, missed, FeedLink::connecting});
}

void FileFeedRecorder::note_reconnect() {
    push(RecordedHealth{now_ns(), HealthChange::reconnect, 0, FeedLink::reconnecting});
}

void FileFeedRecorder::note_link(FeedLink link) { push(RecordedHealth{now_ns(), HealthChange::link, 0, link}); }

Keyframe FileFeedRecorder::keyframe_of(const AppState& state, std::int64_t t_ns) const {
    Keyframe k;
    k.t_ns = t_ns;
    for (const Side side : {Side::bid, Side::ask}) {
        auto& rows = side == Side::bid ? k.bids : k.asks;
        for (auto& [position, entry] : state.book.rows_by_position(side)) {
            rows.push_back(KeyframeRow{std::move(entry.market_maker), entry.price, entry.size, position});
        }
    }
    k.stats = state.stats.state();
    k.volume = volume_;
    k.tape.assign(tape_.begin(), tape_.end());
    k.luld = luld_;
    k.company = company_;
    k.depth_status = depth_status_;
    return k;
}

void FileFeedRecorder::note_start(const AppState& state) {
    // A recording that starts while the session runs starts from its state.
    volume_ = VolumeRecord{state.total_volume, state.vwap};
    if (state.company_info) {
        company_ = CompanyInfo{state.company_info->long_name, state.company_info->industry,
                               state.company_info->category};
    }
    const auto t = now_ns();
    push(Record(keyframe_of(state, t)));
    next_keyframe_ns_ = t + std::chrono::duration_cast<std::chrono::nanoseconds>(kKeyframeEvery).count();
}

void FileFeedRecorder::note_tick(const AppState& state) {
    const auto t = now_ns();
    // Before the keyframe: a seek restores the statistics as this tick left them.
    push(RecordedTick{t});
    if (t < next_keyframe_ns_ && !keyframe_due_) return;
    keyframe_due_ = false;
    push(Record(keyframe_of(state, t)));  // a keyframe lost in its turn makes the next one due
    next_keyframe_ns_ = t + std::chrono::duration_cast<std::chrono::nanoseconds>(kKeyframeEvery).count();
}

FeedRecorder::Counts FileFeedRecorder::counts() const {
    const auto lost = writer_.lost();
    const auto refused = writer_.refused();
    const auto not_kept = lost + refused;
    return {pushed_ > not_kept ? pushed_ - not_kept : 0, not_kept};
}

std::optional<std::string> FileFeedRecorder::error() const { return writer_.error(); }

Expected<void> FileFeedRecorder::finish() { return writer_.close(); }

Expected<std::shared_ptr<FeedRecorder>> open_file_recording(const RecordingStart& start) {
    // Made here first, so that a folder that cannot take it is told to the
    // one who asked rather than found later on the writer's thread.
    {
        auto probe = FileHandle::create_private(start.path, FileHandle::IfExists::replace);
        if (!probe) return make_error("Cannot create the recording " + start.path.string() + ": " + probe.error());
    }
    auto recorder = std::make_shared<FileFeedRecorder>(start);
    // The writer's thread makes the file; a failure there shows at once or
    // at the first block, and close() reports it.
    if (auto failed = recorder->error()) {
        (void)recorder->finish();
        return make_error(*failed);
    }
    return std::shared_ptr<FeedRecorder>(std::move(recorder));
}

}  // namespace ladderscope
