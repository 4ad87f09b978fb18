/*
 * Splits an address at its last colon, so the colons of an IPv6 host stay in the host: "[::1]:80"
 * gives "::1" and 80.
 */
#include "tools/relay_sim/host_port.hpp"

#include <charconv>
#include <stdexcept>

namespace ladderscope::relay_sim {

HostPort parse_host_port(const std::string& text, const std::string& what) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) throw std::runtime_error(what + " needs HOST:PORT: " + text);
    HostPort out;
    out.host = text.substr(0, colon);
    if (out.host.size() >= 2 && out.host.front() == '[' && out.host.back() == ']')
        out.host = out.host.substr(1, out.host.size() - 2);
    const char* first = text.data() + colon + 1;
    const char* last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(first, last, out.port);
    // Parsing into a 16-bit port makes 65536 an error; "80x" fails because parsing stops before
    // the end, and an empty port fails too.
    if (ec != std::errc() || end != last || first == last)
        throw std::runtime_error(what + " needs a port from 0 to 65535: " + text);
    return out;
}

}  // namespace ladderscope::relay_sim
