#pragma once
// What a recording holds: the header of the recording, one record per item
// taken off a feed channel or per feed-health change, and keyframes (the
// whole state a replay needs to start from). Every record carries its
// receive time, `t_ns`: monotonic nanoseconds since the recording started.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "book/market_stats.hpp"
#include "book/order_book.hpp"
#include "contract/feed_health.hpp"
#include "contract/feed_records.hpp"

namespace ladderscope {

// The version of the file format this build writes, and the oldest it reads.
// Version 2 added the depth ticks; a version 1 recording has none. Version 3
// added the health record of records the recorder lost.
inline constexpr std::uint32_t kRecordingFormatVersion = 3;
inline constexpr std::uint32_t kOldestRecordingFormatVersion = 1;
inline constexpr std::uint32_t kFirstFormatWithTicks = 2;

struct RecordingHeader {
    std::int64_t t_ns = 0;
    std::uint32_t format_version = kRecordingFormatVersion;
    std::string symbol;
    std::string protocol;  // the session's protocol text: "ws", "quic", "quic-tunnel", "direct", ...
    std::uint32_t depth = 0;                // rows asked for
    std::int64_t wall_start_ns = 0;         // Unix time of the start, ns
    std::int64_t monotonic_start_ns = 0;    // the monotonic clock at the start, ns (t_ns counts from here)
    friend bool operator==(const RecordingHeader&, const RecordingHeader&) = default;
};

struct RecordedDepth {
    std::int64_t t_ns = 0;
    DepthOperation operation;
    friend bool operator==(const RecordedDepth&, const RecordedDepth&) = default;
};

struct RecordedTrade {
    std::int64_t t_ns = 0;
    TradeRecord trade;
    friend bool operator==(const RecordedTrade&, const RecordedTrade&) = default;
};

struct RecordedVolume {
    std::int64_t t_ns = 0;
    VolumeRecord volume;
    friend bool operator==(const RecordedVolume&, const RecordedVolume&) = default;
};

struct RecordedCompany {
    std::int64_t t_ns = 0;
    CompanyMessage company;  // absent: "no details found"
    friend bool operator==(const RecordedCompany&, const RecordedCompany&) = default;
};

struct RecordedDepthStatus {
    std::int64_t t_ns = 0;
    std::string text;
    friend bool operator==(const RecordedDepthStatus&, const RecordedDepthStatus&) = default;
};

struct RecordedLuld {
    std::int64_t t_ns = 0;
    LuldBand band;
    friend bool operator==(const RecordedLuld&, const RecordedLuld&) = default;
};

enum class HealthChange : std::uint8_t {
    gap = 0,        // a sequence gap: `missed` messages skipped
    reconnect = 1,  // the link was lost or refused and a new attempt set out
    link = 2,       // the link moved to `link`
    lost = 3,       // the recorder lost `missed` records here (its queue was full): not the feed's doing
};

// A feed-health transition. `missed` means something only for a gap and
// `link` only for a link change; both are kept (and compared) as they are.
struct RecordedHealth {
    std::int64_t t_ns = 0;
    HealthChange change = HealthChange::gap;
    std::uint64_t missed = 0;
    FeedLink link = FeedLink::connecting;
    friend bool operator==(const RecordedHealth&, const RecordedHealth&) = default;
};

// The depth forwarder took a tick here: it sampled the statistics from the
// book as the records before it had left it, and sent the page an update.
// A replay samples at the same places, so its statistics come out the same.
struct RecordedTick {
    std::int64_t t_ns = 0;
    friend bool operator==(const RecordedTick&, const RecordedTick&) = default;
};

// One row of the book as a keyframe keeps it.
struct KeyframeRow {
    std::string market_maker;
    double price = 0.0;
    std::int64_t size = 0;
    std::int32_t position = 0;
    friend bool operator==(const KeyframeRow&, const KeyframeRow&) = default;
};

// The whole state a replay starts from: seeking lands on the latest keyframe
// before the wanted time and applies the records after it.
struct Keyframe {
    std::int64_t t_ns = 0;
    std::vector<KeyframeRow> bids;  // every row of the side, any order
    std::vector<KeyframeRow> asks;
    MarketStatsState stats;
    VolumeRecord volume;
    std::vector<TradeRecord> tape;          // the latest trades, newest last
    std::optional<LuldBand> luld;           // none: no band received yet
    std::optional<CompanyMessage> company;  // none: no company message received yet
    std::string depth_status;               // empty: none received
    friend bool operator==(const Keyframe&, const Keyframe&) = default;
};

using Record = std::variant<RecordingHeader, RecordedDepth, RecordedTrade, RecordedVolume, RecordedCompany,
                            RecordedDepthStatus, RecordedLuld, RecordedHealth, Keyframe, RecordedTick>;

// The kind tag of each record on the file; never renumbered.
enum class RecordKind : std::uint8_t {
    header = 0,
    depth = 1,
    trade = 2,
    volume = 3,
    company = 4,
    depth_status = 5,
    luld = 6,
    health = 7,
    keyframe = 8,
    tick = 9,
};

RecordKind kind_of(const Record& record) noexcept;
std::int64_t time_of(const Record& record) noexcept;
// "depth", "trade", ... for messages.
const char* record_kind_name(RecordKind kind) noexcept;

}  // namespace ladderscope
