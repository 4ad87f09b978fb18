#pragma once
// Reading one parameter out of the query of a request target.
#include <optional>
#include <string>
#include <string_view>

namespace ladderscope::relay_sim {

// The percent-decoded value of the first parameter called `name` ("+" stays
// "+"), or nothing when the target's query does not have it.
std::optional<std::string> query_param(std::string_view target, std::string_view name);

}  // namespace ladderscope::relay_sim
