#pragma once
// The replay transport: plays a recording into a session's six channels as
// a live transport would, at the recorded pace (times the control's speed),
// as fast as the session takes it, or one record at a time; seeks from the
// keyframe before the wanted time. The file is read a block at a time on a
// worker of the replay's own. Played to its end, the session stays up with
// the recording's last state until it is stopped.
#include <functional>

#include <boost/asio/awaitable.hpp>

#include "base/expected.hpp"
#include "contract/replay_control.hpp"

namespace ladderscope {

boost::asio::awaitable<Expected<ReplayOpened>> open_replay(ReplayStart start);

}  // namespace ladderscope
