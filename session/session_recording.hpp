#pragma once
// Starting and ending the recording of the running session, and what the
// page is told of it ("recording-status").
#include <filesystem>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/expected.hpp"
#include "contract/app_context.hpp"
#include "contract/ui_records.hpp"

namespace ladderscope {

// Error texts of a start.
inline constexpr const char* kRecordingNeedsSession = "Connect to a symbol before recording";
inline constexpr const char* kRecordingUnavailable = "Recording is not available in this build";

// Opens `path` (on the blocking worker) and starts recording the running
// session into it: the state it has reached first, then every record its
// forwarders take. A recording already running is ended first.
boost::asio::awaitable<Expected<void>> start_recording(AppContext& app, std::filesystem::path path);

// Ends the running recording, if there is one: nothing is noted any more,
// what is queued is written and the file closed on the blocking worker, and
// "recording-status" says so (with the failure, if writing failed).
boost::asio::awaitable<void> end_recording(AppContext& app);

// What "recording-status" says of the running recording (or of none).
RecordingStatusPayload recording_status(const AppState& state);

}  // namespace ladderscope
