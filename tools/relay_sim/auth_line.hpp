#pragma once
// The relay's check of a QUIC auth line ({"action":"auth","api_key":"..."}),
// shared by the QUIC relay and the tunnel endpoint.
#include <optional>
#include <string>

#include "tools/relay_sim/sim_shared.hpp"

namespace ladderscope::relay_sim {

// Why the line is refused; nothing when it is accepted. Any key passes when
// the simulator requires none.
std::optional<std::string> check_auth_line(const SimShared& shared, const std::string& line);

// The reply line (without its LF) to an auth line, given the refusal if any.
std::string auth_reply(const std::optional<std::string>& refusal);

}  // namespace ladderscope::relay_sim
