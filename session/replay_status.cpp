#include "session/replay_status.hpp"

#include <cmath>

namespace ladderscope {

namespace {

std::uint64_t ms_of(std::int64_t ns) { return ns > 0 ? static_cast<std::uint64_t>(ns / 1'000'000) : 0; }

}  // namespace

ReplayStatusPayload replay_status(const ReplayControl& control) {
    ReplayStatusPayload p;
    p.position_ms = ms_of(control.position_ns);
    p.duration_ms = ms_of(control.duration_ns);
    p.wall_start_ms = ms_of(control.wall_start_ns);
    p.speed_percent = static_cast<std::uint32_t>(std::lround(control.speed * 100.0));
    p.paused = control.paused;
    p.ended = control.ended;
    return p;
}

}  // namespace ladderscope
