#pragma once
// The relay's JSON control messages (compact, members in fixed order) and the
// reply-line acceptance rule.
#include <string>
#include <string_view>

namespace ladderscope {

// WebSocket text frames.
std::string ws_subscribe_message(std::string_view symbol);       // {"action":"subscribe","symbol":"..."}
std::string ws_subscribe_luld_message(std::string_view symbol);  // {"action":"subscribe_luld","symbol":"..."}
std::string ws_pong_message();                                   // {"action":"pong"}

// QUIC control-stream lines, each ending in one line feed.
std::string auth_line(std::string_view api_key);  // {"action":"auth","api_key":"..."}\n
std::string subscribe_line(std::string_view symbol);
std::string subscribe_luld_line(std::string_view symbol);
// The tunnel's per-stream service request: {"service":"..."}\n
std::string service_line(std::string_view service);

// A reply line accepts when it contains the JSON string "ok" with its quotes.
bool is_ok_reply(std::string_view line);
// The tunnel endpoint's connect reply accepts on the JSON string "connected".
bool is_connected_reply(std::string_view line);

}  // namespace ladderscope
