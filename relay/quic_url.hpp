#pragma once
// quic://HOST:PORT URLs: the relay's QUIC endpoint and the tunnel's.
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>

#include "base/expected.hpp"
#include "contract/feed_fault.hpp"

namespace ladderscope {

struct QuicTarget {
    boost::asio::ip::udp::endpoint address;
    std::string server_name;  // the host text, or the IP address's text form
};

// The socket address and TLS server name of a quic:// URL. An address
// literal ("1.2.3.4:4433", "[::1]:4433") is taken as it is; a host name is
// resolved without blocking the caller's executor, and its first address is
// used. Errors are the texts the client logs, e.g. "QUIC URL must include
// port: {}"; `fault`, when given, says which kind: bad_setting for a URL
// that cannot work, unreachable for a name that does not resolve.
boost::asio::awaitable<Expected<QuicTarget>> resolve_quic_url(std::string url, FeedFault* fault = nullptr);

// The port of a quic:// URL: decimal, an optional leading "+", at most 65535.
// The error is the reason alone ("invalid digit found in string").
Expected<std::uint16_t> parse_quic_port(std::string_view text);

}  // namespace ladderscope
