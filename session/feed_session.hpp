#pragma once
// Starting and stopping the feed session of one symbol: the transport, its six
// channels, the stop signals and the six forwarders.
#include <filesystem>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/expected.hpp"
#include "contract/app_context.hpp"
#include "contract/feed_fault.hpp"
#include "contract/feed_records.hpp"

namespace ladderscope {

// Error texts of a start.
inline constexpr const char* kTunnelKeyRequired = "API key is required for quic-tunnel mode";
inline constexpr const char* kTunnelHostRequired = "Tunnel IBKR Host is required for quic-tunnel mode";
inline constexpr const char* kReplayUnavailable = "Replay is not available in this build";
// The protocol a replay session announces.
inline constexpr std::string_view kReplayProtocol = "replay";

// Stops whatever runs, resets the book and statistics for `symbol` and starts
// the transport chosen by the protocol setting plus the forwarders. Starts
// never overlap (session_lock). On failure the previous session is stopped
// and nothing new runs.
boost::asio::awaitable<Expected<void>> start_session(AppContext& app, std::string symbol);

// Stops whatever runs and plays the recording at `path` as a session of its
// symbol, announced with the protocol "replay"; `state.replay` holds its
// controls while it runs. On failure (no such file, not a recording) the
// previous session is stopped and nothing new runs.
boost::asio::awaitable<Expected<void>> start_replay_session(AppContext& app, std::filesystem::path path);

// The second half of a start, shared by every transport: marks the session
// connected, announces it, and starts the forwarders on `receivers`.
void finish_session(AppContext& app, const std::string& symbol, const std::string& protocol, FeedReceivers receivers);

// Tells the page that no session runs now: "connection-status" with
// connected false, the last symbol and no protocol.
void announce_not_connected(AppContext& app);

// Tells the page that a start of `protocol` failed and why: "connection-status"
// with connected false and the reason as its `failure`.
void announce_start_failed(AppContext& app, const std::string& protocol, FeedReason why);

// Ends the session's tasks and returns only when every forwarder has ended.
// Never fails; emits nothing.
boost::asio::awaitable<void> stop_session(AppContext& app);

}  // namespace ladderscope
