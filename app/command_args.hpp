#pragma once
// Argument records of the UI commands, parsed from the JSON object the page
// passes. A missing or mistyped argument gives an error text naming the
// command and the argument; nothing runs then.
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "base/expected.hpp"
#include "book/liquidity_window.hpp"
#include "book/price_grouping.hpp"

namespace ladderscope {

struct ConnectArgs {
    std::string symbol;
    std::uint64_t depth = 0;
};

struct SetDepthArgs {
    std::uint64_t depth = 0;
};

struct SetZoomArgs {
    std::uint32_t percent = 100;
};

struct SetLiquidityWindowArgs {
    LiquidityWindow window = DEFAULT_LIQUIDITY_WINDOW;
};

struct SetPriceGroupingArgs {
    PriceGrouping grouping = DEFAULT_PRICE_GROUPING;
};

// A replay's speed in percent: 25 (0.25x) to 2000 (20x), or 0 for as fast
// as the session takes it.
struct ReplaySpeedArgs {
    std::uint32_t percent = 100;
};

struct OpenRecordingArgs {
    std::string file;  // a bare name from "list_recordings"
};

struct ReplaySeekArgs {
    std::uint64_t position_ms = 0;
};

struct VisibleArgs {
    bool visible = false;
};

struct EnabledArgs {
    bool enabled = false;
};

struct SaveSettingsArgs {
    std::string remote;
    std::string api_key;  // "apiKey" on the page's side
    std::string protocol;
    std::string quic_url;
    std::string tunnel_quic_url;
    std::string tunnel_ibkr_host;
    std::string ibkr_host;       // "ibkrHost"
    std::uint16_t ibkr_port = 0;  // "ibkrPort"; 0: the default
};

Expected<ConnectArgs> parse_connect_args(const boost::json::value& args);
Expected<SetDepthArgs> parse_set_depth_args(const boost::json::value& args);
Expected<SetZoomArgs> parse_set_zoom_args(const boost::json::value& args);
// "window": "10s", "60s" or "session".
Expected<SetLiquidityWindowArgs> parse_set_liquidity_window_args(const boost::json::value& args);
Expected<SetPriceGroupingArgs> parse_set_price_grouping_args(const boost::json::value& args);
Expected<ReplaySpeedArgs> parse_replay_speed_args(const boost::json::value& args);
Expected<ReplaySeekArgs> parse_replay_seek_args(const boost::json::value& args);
Expected<OpenRecordingArgs> parse_open_recording_args(const boost::json::value& args);
Expected<VisibleArgs> parse_visible_args(std::string_view command, const boost::json::value& args);
Expected<EnabledArgs> parse_enabled_args(std::string_view command, const boost::json::value& args);
Expected<SaveSettingsArgs> parse_save_settings_args(const boost::json::value& args);

}  // namespace ladderscope
