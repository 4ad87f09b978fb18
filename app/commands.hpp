#pragma once
// The UI commands: plain functions over the application state. Errors are the
// texts the page shows.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/command_args.hpp"
#include "base/expected.hpp"
#include "contract/app_context.hpp"
#include "contract/ui_records.hpp"
#include "contract/window_handle.hpp"

namespace ladderscope::commands {

inline constexpr const char* kEmptySymbol = "Symbol cannot be empty";

// The symbol as a session uses it: trimmed at both ends, upper case.
std::string normalise_symbol(std::string_view typed);

boost::asio::awaitable<Expected<void>> connect(AppContext& app, ConnectArgs args);
// Ordered against a start in progress: waits for it, then stops it.
boost::asio::awaitable<void> disconnect(AppContext& app);
// The settings file is written on the state's blocking worker; the command
// ends when the write has.
boost::asio::awaitable<void> set_depth(AppContext& app, SetDepthArgs args);
// The page's zoom level, kept in the settings file for the next start.
boost::asio::awaitable<void> set_zoom(AppContext& app, SetZoomArgs args);
// The liquidity columns shown or hidden, and the window of their figures;
// both kept in the settings file for the next start. Shown again, the next
// depth tick sends the figures.
boost::asio::awaitable<void> set_liquidity_columns(AppContext& app, VisibleArgs args);
boost::asio::awaitable<void> set_liquidity_window(AppContext& app, SetLiquidityWindowArgs args);
// The ladder's price step: the next tick sends the levels in the new buckets.
boost::asio::awaitable<void> set_price_grouping(AppContext& app, SetPriceGroupingArgs args);
void set_stats_visible(AppContext& app, VisibleArgs args);
Expected<void> set_always_on_top(AppContext& app, WindowHandle* invoking, EnabledArgs args);
boost::asio::awaitable<Expected<void>> set_luld_enabled(AppContext& app, EnabledArgs args);
StatePayload get_state(const AppContext& app);
SettingsPayload get_settings(const AppContext& app);
// The key store and the settings file are updated on the state's blocking
// worker, then a running session restarts with the new settings.
boost::asio::awaitable<Expected<void>> save_settings(AppContext& app, SaveSettingsArgs args);
// Records the running session into a new file of the recordings folder
// (made on the blocking worker, readable by the user alone); the page never
// names the file. "recording-status" tells the file's name.
boost::asio::awaitable<Expected<void>> start_recording(AppContext& app);
// Ends the recording, if one runs; "recording-status" says how it ended.
boost::asio::awaitable<void> stop_recording(AppContext& app);
// The recordings folder's recordings, newest first (listed on the blocking
// worker), as "list_recordings"'s JSON result.
boost::asio::awaitable<std::string> list_recordings(AppContext& app);
// Plays the recording of that name in the recordings folder as a session.
boost::asio::awaitable<Expected<void>> open_recording(AppContext& app, OpenRecordingArgs args);

// The running replay's controls. Each emits "replay-status"; with no
// replay running each fails with kNoReplay.
inline constexpr const char* kNoReplay = "No replay is running";
Expected<void> replay_play(AppContext& app);
Expected<void> replay_pause(AppContext& app);
// Plays one record and pauses.
Expected<void> replay_step(AppContext& app);
Expected<void> replay_speed(AppContext& app, ReplaySpeedArgs args);
// Jumps to the position (from the keyframe before it), keeping play or pause.
Expected<void> replay_seek(AppContext& app, ReplaySeekArgs args);
Expected<void> close_window(WindowHandle* invoking);
std::string get_version();

}  // namespace ladderscope::commands
