#pragma once
// Payload records of the events and command results between core and page, and
// their JSON forms: every member present, in the fixed order, absent values and
// non-finite floats as null, pairs as two-element arrays.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "book/order_book.hpp"
#include "contract/feed_fault.hpp"

namespace ladderscope {

struct DepthUpdatePayload {
    std::vector<AggregatedLevel> bids;
    std::vector<AggregatedLevel> asks;
    std::optional<double> spread;
    std::optional<double> best_bid;
    std::optional<double> best_ask;
    std::uint64_t update_count = 0;
    double pressure = 1.0;
    std::optional<double> pressure_z;
    double cum100 = 0.0;
    double cum20 = 0.0;
    double cum5 = 0.0;
    std::uint32_t upticks = 0;
    std::uint32_t downticks = 0;
    double total_volume = 0.0;
    double vwap = 0.0;
};

// The "liquidity-update" event: what happened at the prices of the levels
// the last "depth-update" showed, over one window. `bids` and `asks` hold
// those levels in the same order; `rows` follow the level's exchanges.
struct LiquidityRow {
    std::string mm;
    std::int64_t added = 0;
    std::int64_t filled = 0;
    std::int64_t pulled = 0;
};

struct LiquidityLevel {
    double price = 0.0;
    std::int64_t traded = 0;  // sold into the bid (bids) or bought at the ask (asks) at this price
    std::vector<LiquidityRow> rows;
};

struct LiquidityUpdatePayload {
    std::string window;  // "10s", "60s" or "session"
    std::vector<LiquidityLevel> bids;
    std::vector<LiquidityLevel> asks;
    std::int64_t off_venue = 0;  // volume traded where the exchange showed nothing at the price
    // Session print volume, and of it the volume on venues the book has shown rows of.
    std::int64_t print_volume = 0;
    std::int64_t venue_volume = 0;
};

struct TradeUpdatePayload {
    std::string time;
    double price = 0.0;
    std::int64_t size = 0;
    std::string exchange;
};

// "tape-reset": the tape as it stood at the point a replay moved to, in
// place of whatever the page shows; oldest first.
struct TapeResetPayload {
    std::vector<TradeUpdatePayload> trades;
};

struct CompanyInfoPayload {
    std::string long_name;
    std::string industry;
    std::string category;
    friend bool operator==(const CompanyInfoPayload&, const CompanyInfoPayload&) = default;
};

struct ConnectionStatusPayload {
    bool connected = false;
    std::optional<std::string> symbol;
    std::int32_t ibkr_rows = 0;
    std::optional<std::string> protocol;
    // Why a start failed (no session runs then); null otherwise.
    std::optional<FeedReason> failure;
};

struct LuldUpdatePayload {
    std::string symbol;
    double limit_up = 0.0;
    double limit_down = 0.0;
    std::optional<std::string> indicator;
};

struct LuldConnectionStatusPayload {
    bool connected = false;
};

struct StatePayload {
    std::optional<std::string> symbol;
    bool connected = false;
    std::uint64_t depth = 0;
    std::int32_t ibkr_rows = 0;
    std::optional<CompanyInfoPayload> company_info;
    bool stats_visible = true;
    bool always_on_top = false;
};

// The "feed-health" event: the figures of the running feed session, once a
// second and once more (`final` true) when it stops. Rates are per second
// over the interval since the previous event, rounded.
struct FeedHealthPayload {
    std::string protocol;                  // the session's protocol text
    std::string link;                      // "connecting", "up", "reconnecting" or "failed"
    std::uint64_t messages_per_sec = 0;    // messages received, all kinds
    std::uint64_t depth_messages_per_sec = 0;
    std::uint64_t applied_per_sec = 0;     // records applied by the forwarders, all kinds
    std::uint64_t depth_applied_per_sec = 0;
    std::uint64_t messages = 0;            // totals since the session started
    std::uint64_t applied = 0;
    std::uint64_t gaps = 0;
    std::uint64_t missed = 0;
    std::uint64_t undecodable = 0;
    std::uint64_t reconnects = 0;
    std::uint64_t datagrams_dropped = 0;
    std::uint64_t idle_ms = 0;  // since the last message (since the start while none came)
    bool final = false;
    // Why the link is not delivering (the last attempt's fault, or a notice
    // from the source); null while all is well.
    std::optional<FeedReason> reason;
};

// "recording-status": when a recording starts or stops, and with each
// "feed-health" while one runs. `file` is the file's name alone (its folder
// is the recordings folder, or the one given on the command line).
struct RecordingStatusPayload {
    bool recording = false;
    std::string file;
    std::uint64_t records = 0;  // kept so far
    std::uint64_t lost = 0;     // could not be kept (the disk fell behind, or writing failed)
    std::optional<std::string> error;
};

// "replay-status": where a replay stands; after each replay command, when
// it plays to its end, and with each "feed-health" while it runs. Times in
// milliseconds of the recording (position and duration) and Unix time
// (wall_start_ms: the recording's start). speed_percent 0: as fast as the
// session takes it.
struct ReplayStatusPayload {
    std::uint64_t position_ms = 0;
    std::uint64_t duration_ms = 0;
    std::uint64_t wall_start_ms = 0;
    std::uint32_t speed_percent = 100;
    bool paused = false;
    bool ended = false;
};

struct SettingsPayload {
    std::string remote;
    std::string api_key;
    std::string protocol;
    std::string quic_url;
    std::string tunnel_quic_url;
    std::string tunnel_ibkr_host;
    std::string ibkr_host;
    std::uint16_t ibkr_port = 0;
    std::uint32_t zoom = 100;  // percent
    bool liquidity_columns = false;
    std::string liquidity_window = "60s";
    std::string price_grouping = "exact";
};

// "settings-changed": the display settings, whenever a command changes one,
// so that the page shows what the core holds whoever sent the command.
// Never a connection setting or the key.
struct DisplaySettingsPayload {
    std::uint64_t depth = 0;
    std::uint32_t zoom = 100;  // percent
    bool liquidity_columns = false;
    std::string liquidity_window = "60s";
    std::string price_grouping = "exact";
};

// Event names.
namespace event {
inline constexpr std::string_view depth_update = "depth-update";
inline constexpr std::string_view trade_update = "trade-update";
inline constexpr std::string_view company_info = "company-info";
inline constexpr std::string_view depth_status = "depth-status";
inline constexpr std::string_view connection_status = "connection-status";
inline constexpr std::string_view luld_update = "luld-update";
inline constexpr std::string_view luld_connection_status = "luld-connection-status";
inline constexpr std::string_view feed_health = "feed-health";
inline constexpr std::string_view liquidity_update = "liquidity-update";
inline constexpr std::string_view recording_status = "recording-status";
inline constexpr std::string_view replay_status = "replay-status";
inline constexpr std::string_view tape_reset = "tape-reset";
inline constexpr std::string_view settings_changed = "settings-changed";
}  // namespace event

std::string to_json(const DepthUpdatePayload& payload);
std::string to_json(const TradeUpdatePayload& payload);
std::string to_json(const TapeResetPayload& payload);
std::string to_json(const CompanyInfoPayload& payload);
std::string to_json(const ConnectionStatusPayload& payload);
std::string to_json(const LuldUpdatePayload& payload);
std::string to_json(const LuldConnectionStatusPayload& payload);
std::string to_json(const StatePayload& payload);
std::string to_json(const SettingsPayload& payload);
std::string to_json(const DisplaySettingsPayload& payload);
std::string to_json(const FeedHealthPayload& payload);
std::string to_json(const LiquidityUpdatePayload& payload);
std::string to_json(const RecordingStatusPayload& payload);
std::string to_json(const ReplayStatusPayload& payload);
// The "depth-status" payload: the bare text as a JSON string.
std::string depth_status_json(std::string_view text);

}  // namespace ladderscope
