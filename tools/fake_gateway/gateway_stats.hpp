#pragma once
// What the fake gateway has sent, as JSON for a run that checks a client
// against it: per connection the depth rows sent, and the synthetic book of
// the newest connection that has one.
#include <string>
#include <vector>

#include "tools/fake_gateway/fake_gateway.hpp"

namespace ladderscope::fake_gateway {

// {"connections":[{"client_id":1100,"closed":false,"depth_sent":N},...],
//  "book":{"bids":[[position,price,size,"maker"],...],"asks":[...]}|null}
std::string stats_json(const std::vector<GatewayConnectionRecord>& records);

}  // namespace ladderscope::fake_gateway
