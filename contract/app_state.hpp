#pragma once
// The one state shared by the UI commands and the tasks of the feed session.
//
// Threading: every slot is owned by the core's runtime thread (one
// io_context); commands and tasks run there as coroutines, so a slot is read
// or written between two suspension points and no per-slot lock is needed.
// What must stay ordered across suspension points is ordered explicitly:
// `session_lock` serialises session starts (and the stop of "disconnect"),
// and `force_emit` stays an atomic flag that the depth forwarder reads and
// clears in one exchange.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "async/async_mutex.hpp"
#include "async/blocking_worker.hpp"
#include "async/stop_signal.hpp"
#include "async/task_handle.hpp"
#include "book/alert_engine.hpp"
#include "book/liquidity_tracker.hpp"
#include "book/liquidity_window.hpp"
#include "book/market_stats.hpp"
#include "book/order_book.hpp"
#include "book/price_grouping.hpp"
#include "contract/connection_settings.hpp"
#include "contract/feed_health.hpp"
#include "contract/page_zoom.hpp"
#include "contract/ui_records.hpp"

namespace ladderscope {

class FeedRecorder;
struct ReplayControl;

// The display depth's range, the page's slider's: whatever asks for another
// (the settings file, the command line, "connect", "set_depth") gets the
// nearest end. A depth far above it made every tick aggregate and send
// every level of a big book.
inline constexpr std::uint64_t MIN_DEPTH = 10;
inline constexpr std::uint64_t MAX_DEPTH = 50;

constexpr std::uint64_t clamp_depth(std::uint64_t depth) noexcept {
    return depth < MIN_DEPTH ? MIN_DEPTH : depth > MAX_DEPTH ? MAX_DEPTH : depth;
}

struct InitialState {
    ConnectionSettings settings;
    std::uint64_t depth = 10;
    std::int32_t ibkr_rows = 10;
    bool luld_enabled = false;
    std::uint32_t zoom_percent = DEFAULT_ZOOM_PERCENT;
    bool liquidity_columns = false;
    LiquidityWindow liquidity_window = DEFAULT_LIQUIDITY_WINDOW;
    PriceGrouping price_grouping = DEFAULT_PRICE_GROUPING;
};

struct AppState {
    AppState(const boost::asio::any_io_executor& runtime, InitialState initial)
        : executor(runtime),
          ibkr_rows(initial.ibkr_rows),
          depth(initial.depth),
          luld_enabled(initial.luld_enabled),
          zoom_percent(initial.zoom_percent),
          liquidity_columns(initial.liquidity_columns),
          liquidity_window(initial.liquidity_window),
          price_grouping(initial.price_grouping),
          session_lock(executor),
          settings(std::move(initial.settings)) {}

    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    boost::asio::any_io_executor executor;  // the runtime every slot belongs to

    std::optional<std::string> symbol;
    MarketStats stats;
    bool connected = false;
    std::optional<CompanyInfoPayload> company_info;
    std::int32_t ibkr_rows;
    std::uint64_t depth;
    std::optional<StopSignal> shutdown_tx;
    TaskHandle depth_task;
    TaskHandle trade_task;
    TaskHandle volume_task;
    TaskHandle company_task;
    TaskHandle status_task;
    TaskHandle market_task;  // a gateway session's market-state forwarder
    double total_volume = 0.0;
    double vwap = 0.0;
    bool stats_visible = true;
    bool always_on_top = false;
    bool luld_enabled;
    bool luld_connected = false;
    std::uint32_t zoom_percent;
    // The page's liquidity columns: whether they are shown (when not, no
    // "liquidity-update" is sent) and the window their figures cover.
    bool liquidity_columns;
    LiquidityWindow liquidity_window;
    // The ladder's price step; the statistics always see the exact levels.
    PriceGrouping price_grouping;
    std::optional<StopSignal> luld_shutdown_tx;
    TaskHandle luld_task;
    OrderBook book;
    LiquidityTracker liquidity;  // fed with the book's changes and the trades; fresh for each session
    // The alert rules and what they last saw; the rules outlive the sessions.
    AlertEngine alerts;
    std::uint64_t depth_ticks = 0;  // 100 ms ticks the depth forwarder has taken, for anyone who waits on them
    // The health counters of the newest session (made at its start, shared
    // with its transport and forwarders) and the task that reports them.
    std::shared_ptr<FeedHealth> feed_health;
    TaskHandle health_task;
    // The recording of the running session, if one is being made: the
    // session's channels hand it each record as it arrives. It ends with its
    // session.
    std::shared_ptr<FeedRecorder> recorder;
    // Hands a recorder that starts now the records that arrived before it
    // and still wait in the session's channels, in arrival order (set by the
    // session's start; empty when no session runs).
    std::function<void(FeedRecorder&)> note_waiting_records;
    // The controls of the running replay; none while a live session runs.
    std::shared_ptr<ReplayControl> replay;
    AsyncMutex session_lock;
    ConnectionSettings settings;
    std::atomic<bool> force_emit{false};
    // Settings-file writes and credential-store calls run here, never on the
    // runtime's thread. Last member: destroyed first, it waits for its jobs
    // while the rest of the state still exists.
    BlockingWorker blocking;
};

}  // namespace ladderscope
