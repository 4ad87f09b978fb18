#pragma once
// A scenario for the fake gateway: messages sent at set times after the
// handshake, one a line, read from a text file:
//
//   # after-ms  to           what
//   500        connection   notice 2103 Market data farm connection is broken:usfarm
//   0          depth        notice 309 Max number (3) of market depth requests has been reached
//   0          market_data  generic 49 1        (tickGeneric: tick type, value)
//   0          market_data  price 35 100.02     (tickPrice)
//   0          market_data  size 36 -12500      (tickSize)
//   0          market_data  string 45 text      (tickString)
//
// The targets are "connection" (id -1) and the requests "depth", "trades"
// and "market_data", whose messages wait until the client has made them.
// Blank lines and lines starting with "#" are skipped.
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "tools/fake_gateway/fake_gateway.hpp"

namespace ladderscope::fake_gateway {

// The scenario's messages, or the first bad line's number and why.
Expected<std::vector<TimedReply>> parse_scenario(std::string_view text);

}  // namespace ladderscope::fake_gateway
