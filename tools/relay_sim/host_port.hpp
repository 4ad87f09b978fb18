#pragma once
// "HOST:PORT" and "[V6]:PORT" as the simulator's options and settings write
// them (the listen address, a tunnel service's backend).
#include <cstdint>
#include <string>

namespace ladderscope::relay_sim {

struct HostPort {
    std::string host;  // without brackets
    std::uint16_t port = 0;
};

// Throws std::runtime_error naming `what` (e.g. "--listen") when `text` is
// no HOST:PORT.
HostPort parse_host_port(const std::string& text, const std::string& what);

}  // namespace ladderscope::relay_sim
