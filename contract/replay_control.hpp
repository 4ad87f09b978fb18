#pragma once
// Playing a recording back as a session: what the replay transport is
// started with, and the controls it follows. The commands set the controls
// and notify; the transport reads them between records and reports where it
// stands. Both run on the core's thread: no locks.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "async/async_event.hpp"
#include "async/stop_signal.hpp"
#include "book/market_stats.hpp"
#include "contract/feed_clock.hpp"
#include "contract/feed_health.hpp"
#include "contract/feed_records.hpp"

namespace ladderscope {

// Slowest and fastest paced speeds; 0 plays as fast as the session takes it.
inline constexpr double kReplayMinSpeed = 0.25;
inline constexpr double kReplayMaxSpeed = 20.0;

// A point in the replay's depth stream that the depth forwarder acts on once
// it has taken the replay's first `after_depth` depth operations: a tick of
// the recorded session (sample the statistics, show the book), or the state
// a keyframe set (the statistics and the tape to go on from; the keyframe's
// book came before it as depth operations).
struct ReplayMark {
    enum class Kind : std::uint8_t { tick, restore };
    Kind kind = Kind::tick;
    std::uint64_t after_depth = 0;
    // tick: how many ticks in a row, with no depth operation between them
    // (each takes its sample; the page is shown the last). One mark for a
    // run keeps the marks in flight few, however many ticks a file holds.
    std::uint64_t ticks = 1;
    MarketStatsState stats;         // restore
    std::vector<TradeRecord> tape;  // restore: the latest trades, newest last
};

struct ReplayControl {
    explicit ReplayControl(const boost::asio::any_io_executor& executor) : changed(executor) {}

    // Set by the commands (then `changed.notify_all()`).
    double speed = 1.0;  // 0: as fast as possible
    bool paused = false;
    std::uint64_t steps = 0;                 // records to play one by one while paused
    std::optional<std::int64_t> seek_to_ns;  // a position to jump to, from the keyframe before it

    // Kept up to date by the transport.
    std::int64_t position_ns = 0;  // the replay clock: the time of the last record played
    std::int64_t duration_ns = 0;  // the time of the recording's last record
    std::int64_t wall_start_ns = 0;  // Unix time of the recording's start
    bool ended = false;            // every record was played
    // The recording has the recorded session's depth ticks: the depth
    // forwarder samples the statistics at them, not on its own grid, so the
    // replay's statistics are the recorded session's.
    bool recorded_ticks = false;
    std::uint64_t depth_sent = 0;  // depth operations sent so far
    std::deque<ReplayMark> marks;  // in the depth stream's order; the forwarder takes them (and notifies)

    AsyncEvent changed;  // the commands' changes, and the transport's progress
};

// What a replay session is started with.
struct ReplayStart {
    std::filesystem::path path;
    StopWatcher stop;
    FeedSenders senders;
    std::shared_ptr<FeedHealth> health;
    std::shared_ptr<ReplayControl> control;
    // The pace's clock: the steady clock, or a test's own (a test that moves
    // it notifies `control->changed` so the transport looks again).
    FeedClock clock = steady_feed_clock();
};

// The recording's header, for the session to announce.
struct ReplayOpened {
    std::string symbol;
    std::string protocol;  // what the recorded session used
    std::uint64_t depth = 0;
};

}  // namespace ladderscope
