#pragma once
// Where the records of a feed session go while it is being recorded.
//
// The session's channels hand each record over as it enters, in the
// session's arrival order, with its arrival time (the time of the batch it
// came in), on the core's runtime thread; the health reporter hands over the
// changes of the feed's health. A recorder never blocks and never fails its
// caller: it queues and returns, and keeps its own count of what it could not
// keep.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "book/order_book.hpp"
#include "contract/feed_health.hpp"
#include "contract/feed_records.hpp"

namespace ladderscope {

struct AppState;

class FeedRecorder {
public:
    virtual ~FeedRecorder() = default;

    using TimePoint = std::chrono::steady_clock::time_point;

    // A record that arrived at `at`.
    virtual void note_depth(const DepthOperation& op, TimePoint at) = 0;
    virtual void note_trade(const TradeRecord& trade, TimePoint at) = 0;
    virtual void note_volume(const VolumeRecord& volume, TimePoint at) = 0;
    virtual void note_company(const CompanyMessage& company, TimePoint at) = 0;
    virtual void note_depth_status(std::string_view text, TimePoint at) = 0;
    virtual void note_luld(const LuldBand& band, TimePoint at) = 0;

    // Health: `missed` messages were skipped by gaps since the last note; the
    // link was lost and a new attempt set out; the link now stands at `link`.
    virtual void note_gap(std::uint64_t missed) = 0;
    virtual void note_reconnect() = 0;
    virtual void note_link(FeedLink link) = 0;

    // The depth forwarder's tick, after the records before it were applied
    // to the book and the tick's update was built, which sampled the
    // statistics: a replay samples at the same places. Every depth operation
    // handed over so far is in the book here, so this is where a recorder
    // takes its keyframes.
    virtual void note_tick(const AppState& state) = 0;

    // The state the session has reached when the recording starts (its
    // first keyframe); called once, before anything else is noted.
    virtual void note_start(const AppState& state) = 0;

    // Records kept so far, and records lost (the disk fell behind, or
    // writing failed); the first failure, if any. From the core's thread.
    struct Counts {
        std::uint64_t kept = 0;
        std::uint64_t lost = 0;
    };
    virtual Counts counts() const = 0;
    virtual std::optional<std::string> error() const = 0;
    const std::filesystem::path& path() const noexcept { return path_; }

    // Writes what is still queued and closes the file, waiting for both:
    // call it on the blocking worker, once, when nothing notes any more.
    virtual Expected<void> finish() = 0;

protected:
    explicit FeedRecorder(std::filesystem::path path) : path_(std::move(path)) {}

private:
    std::filesystem::path path_;
};

// What a recording of a session starts with.
struct RecordingStart {
    std::filesystem::path path;
    std::string symbol;
    std::string protocol;
    std::uint64_t depth = 0;
};

// Creates the file and starts the recorder's writer; blocking (the blocking
// worker's). The error text names the file and the reason.
using OpenRecording = std::function<Expected<std::shared_ptr<FeedRecorder>>(const RecordingStart&)>;

}  // namespace ladderscope
