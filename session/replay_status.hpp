#pragma once
// What "replay-status" says of the running replay.
#include "contract/replay_control.hpp"
#include "contract/ui_records.hpp"

namespace ladderscope {

ReplayStatusPayload replay_status(const ReplayControl& control);

}  // namespace ladderscope
