#pragma once
// Relay WebSocket URLs: the one a session hands to the client (with the API
// key in its query), the parts a connection needs, and the form of the URL
// that may be written to the log.
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace ladderscope {

// The relay WebSocket URL with the API key as its "api_key" query parameter:
// "?api_key=" or, when `remote` already has a "?", "&api_key=". The key is
// percent-encoded so that characters such as "&" or "#" cannot change the rest
// of the URL. Without a key, `remote` unchanged.
std::string build_ws_url(std::string_view remote, const std::optional<std::string>& api_key);

struct WsUrl {
    bool secure = false;      // "wss": TLS with certificate and host-name checks
    std::string host;         // without IPv6 brackets
    std::string port;         // decimal text; the scheme's default when absent
    std::string host_header;  // value of the Host request header
    std::string target;       // path and query; "/" when the URL has neither
};

// Splits a "ws://" or "wss://" URL (scheme letters in any case). The fragment
// is dropped. Fails on another scheme, user information, an empty host, a bad
// port, or characters that cannot appear in an HTTP request line.
Expected<WsUrl> parse_ws_url(std::string_view url);

// The URL with the value of every "api_key" query parameter, and any user
// information, replaced by "***", so that no credential reaches the log.
// Works on any text, parsable or not.
std::string redact_url_secrets(std::string_view url);

}  // namespace ladderscope
