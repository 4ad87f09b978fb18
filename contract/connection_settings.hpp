#pragma once
// The connection texts and the API key a feed session starts with.
#include <optional>
#include <string>

namespace ladderscope {

struct ConnectionSettings {
    std::string remote;
    std::string protocol;
    std::string quic_url;
    std::string tunnel_quic_url;
    std::string tunnel_ibkr_host;
    std::optional<std::string> api_key;
    friend bool operator==(const ConnectionSettings&, const ConnectionSettings&) = default;
};

}  // namespace ladderscope
