#pragma once
// The set-up step the shell runs once when the application is ready: the
// initial state from the start-up values, and the auto-connect for a symbol
// given on the command line.
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "contract/app_context.hpp"
#include "contract/app_state.hpp"

namespace ladderscope {

struct StartupConfig;

// The state's initial values from the merged start-up configuration.
InitialState initial_state_from(const StartupConfig& config);

// Starts watching `symbol` (after trimming and upper-casing) in the
// background unless it is empty, recording the session into `record` when
// given. Does not wait for the start.
void start_auto_connect(AppContext& app, const std::optional<std::string>& symbol,
                        const std::optional<std::string>& record = std::nullopt);

// Plays the recording at `path` in the background; a failure is logged as
// "Replay failed: {}". Does not wait for the start.
void start_auto_replay(AppContext& app, const std::string& path);

// Starts the session; a failure is logged as "Auto-connect failed: {}".
// Then, with a `record` file, the recording (a failure is logged).
boost::asio::awaitable<void> auto_connect(AppContext& app, std::string symbol,
                                          std::optional<std::string> record = std::nullopt);

}  // namespace ladderscope
