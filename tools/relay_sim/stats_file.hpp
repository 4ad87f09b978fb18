#pragma once
// What the simulator has sent, as JSON for a run that checks a client
// against it: per connection the market messages and depth operations sent,
// whether the market is paused, and the market's rows at its last pause;
// for a replay, how many of the recording's messages it has handled, how far
// into the recording they reach (ms after its first message) and whether it
// reached the end (then "book" is the recording's final book).
#include <string>
#include <vector>

#include "tools/relay_sim/connection_record.hpp"

namespace ladderscope::relay_sim {

// {"connections":[{"id":1,"upgraded":true,"ended":false,"subscriptions":1,"symbols":["ABAT"],
//   "messages_sent":N,"depth_ops_sent":N,"market_paused":false,
//   "replay":{"messages_sent":N,"position_ms":N,"ended":false}|null,
//   "book":{"bids":[[position,price,size,"venue"],...],"asks":[...]}|null}, ...]}
std::string stats_json(const std::vector<ConnectionRecord>& records);

}  // namespace ladderscope::relay_sim
