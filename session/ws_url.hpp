#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace ladderscope {

// The relay WebSocket URL with the API key as its "api_key" query parameter:
// "?api_key=" or, when `remote` already has a "?", "&api_key=". The key is
// percent-encoded so that characters such as "&" or "#" cannot change the rest
// of the URL. Without a key, `remote` unchanged.
std::string build_ws_url(std::string_view remote, const std::optional<std::string>& api_key);

}  // namespace ladderscope
