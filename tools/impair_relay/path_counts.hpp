#pragma once
// What the impairment relay did to the traffic of each direction, for the
// run that checks a client's own account of its losses against it.
#include <cstdint>
#include <string>
#include <string_view>

namespace ladderscope::impair {

struct DirectionCounts {
    std::uint64_t packets = 0;      // datagrams (UDP) or chunks (TCP) taken in
    std::uint64_t bytes = 0;
    std::uint64_t dropped = 0;      // lost on purpose
    std::uint64_t held_back = 0;    // reordered on purpose
    std::uint64_t forwarded = 0;    // handed on
    std::uint64_t send_errors = 0;  // handed on, but the send failed (a full or closed socket)
    std::uint64_t overflow = 0;     // dropped because too much was waiting already
};

struct PathCounts {
    DirectionCounts to_server;
    DirectionCounts to_client;
    std::uint64_t sessions = 0;          // client addresses (UDP) or connections (TCP) seen
    std::uint64_t connect_failures = 0;  // TCP: the target refused or could not be reached
};

// {"mode":"udp","state":"impaired","impairment":"...","sessions":N,
//  "connect_failures":N,"to_server":{...},"to_client":{...}}
std::string counts_json(const PathCounts& counts, std::string_view mode, std::string_view state,
                        std::string_view impairment);

}  // namespace ladderscope::impair
