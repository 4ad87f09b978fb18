#pragma once
// The recorder of a running session: writes each record with its arrival
// time, in arrival order, through a RecordingWriter, which writes on a thread of its
// own; takes a keyframe of the whole state at the start and then every
// kKeyframeEvery of feed time, at a depth tick. When records are lost all
// the same (the disk fell behind), the file says so where they went missing
// (a health record of the loss, with the count) and the next tick takes a
// keyframe at once.
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "contract/feed_recorder.hpp"
#include "record/recording_records.hpp"
#include "record/recording_writer.hpp"

namespace ladderscope {

inline constexpr std::chrono::seconds kKeyframeEvery{5};
// The trades a keyframe keeps for the tape: as many as the page shows.
inline constexpr std::size_t kKeyframeTape = 200;

class FileFeedRecorder final : public FeedRecorder {
public:
    using Clock = std::chrono::steady_clock;

    FileFeedRecorder(const RecordingStart& start, RecordingWriterOptions options = {});
    // Writing to `sink` instead of the file at `start.path`.
    FileFeedRecorder(const RecordingStart& start, std::unique_ptr<RecordingSink> sink,
                     RecordingWriterOptions options = {});

    void note_depth(const DepthOperation& op, TimePoint at) override;
    void note_trade(const TradeRecord& trade, TimePoint at) override;
    void note_volume(const VolumeRecord& volume, TimePoint at) override;
    void note_company(const CompanyMessage& company, TimePoint at) override;
    void note_depth_status(std::string_view text, TimePoint at) override;
    void note_luld(const LuldBand& band, TimePoint at) override;
    void note_gap(std::uint64_t missed) override;
    void note_reconnect() override;
    void note_link(FeedLink link) override;
    void note_tick(const AppState& state) override;
    void note_start(const AppState& state) override;

    Counts counts() const override;
    std::optional<std::string> error() const override;
    Expected<void> finish() override;

private:
    std::int64_t now_ns() const;
    // An arrival time as the file's t_ns (never before the recording's start).
    std::int64_t ns_of(TimePoint at) const;
    // Queues `record`, after the note of records lost before it if there is
    // one to make; what the queue has no room for is counted as lost.
    template <class R>
    void push(R record);
    // The note of the records lost since the last one, if the queue has room.
    void note_loss(std::int64_t t_ns);
    Keyframe keyframe_of(const AppState& state, std::int64_t t_ns) const;

    Clock::time_point start_;
    RecordingWriter writer_;
    std::uint64_t pushed_ = 0;
    std::int64_t next_keyframe_ns_ = 0;
    // Records the queue had no room for since the last note of a loss, and
    // whether a keyframe is due at the next tick (the one after a loss: the
    // state a replay had from the records lost is wrong until then).
    std::uint64_t unnoted_lost_ = 0;
    bool keyframe_due_ = false;
    // What a keyframe holds beyond the state: kept as the records pass.
    std::deque<TradeRecord> tape_;
    std::optional<LuldBand> luld_;
    std::optional<CompanyMessage> company_;
    std::string depth_status_;
    VolumeRecord volume_;
};

// The recorder for a session, with the file made and its header written by
// the writer's thread; the error names the file and the reason.
Expected<std::shared_ptr<FeedRecorder>> open_file_recording(const RecordingStart& start);

}  // namespace ladderscope
