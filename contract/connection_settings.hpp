#pragma once
// The connection texts and the API key a feed session starts with.
#include <cstdint>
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
    // The trader's own TWS / IB Gateway ("direct"): empty and 0 for the
    // defaults, 127.0.0.1 and 4001; the first client id of the fallback.
    std::string ibkr_host;
    std::uint16_t ibkr_port = 0;
    std::int32_t client_id = 1100;
    friend bool operator==(const ConnectionSettings&, const ConnectionSettings&) = default;
};

}  // namespace ladderscope
