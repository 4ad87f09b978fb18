#pragma once
// The page's side of a command as it crosses the bridge: one JSON text
// {"cmd": name, "args": arguments}, written by the injected bridge script.
// Anything else a page could post is refused here, before the core sees it.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace ladderscope::window {

struct BridgeCommand {
    std::string name;
    std::string args_json;  // the arguments re-serialised; "null" when absent
};

// The name of the script message channel bridge.js posts to
// (window.webkit.messageHandlers.<name> in WebKit).
inline constexpr const char* bridge_channel = "ladderscope";

// The page's standing request for the next batch of events (bridge.js sends
// it): held by the shell and answered with the batch, not a command.
inline constexpr std::string_view pull_events_message = R"({"events":"next"})";

// What a shell answers, as the message's error, to what it refuses before the
// core sees it: a message from another page than the viewer's, one that is
// not a text, and a command that comes before the set-up step has run.
inline constexpr std::string_view refusal_not_viewer_page = "commands are accepted only from the viewer page";
inline constexpr std::string_view refusal_not_text = "malformed bridge message";
inline constexpr std::string_view refusal_core_not_ready = "the core is not ready";

// Largest message accepted; the commands' arguments are a few short texts.
inline constexpr std::size_t max_bridge_message_bytes = 64 * 1024;

// Reads one command message. Refuses (with a short text for the page and the
// log, never quoting the message, which may hold an API key) messages that
// are too large, not JSON, not an object, or whose "cmd" is not a non-empty
// text made of letters, digits and underscores.
Expected<BridgeCommand> parse_bridge_message(std::string_view text);

// The names the core's events may have; anything else is not delivered.
bool is_valid_event_name(std::string_view name);

}  // namespace ladderscope::window
