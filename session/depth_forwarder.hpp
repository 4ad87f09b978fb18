#pragma once
// The depth forwarder: applies depth records to the book as they arrive,
// feeding the liquidity tracker with what each changed, and on a 100 ms grid
// emits one "depth-update" when anything changed, followed by a
// "liquidity-update" when the page shows those figures and they changed.
#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "async/channel.hpp"
#include "async/stop_signal.hpp"
#include "contract/app_context.hpp"
#include "contract/ui_records.hpp"

namespace ladderscope {

inline constexpr std::chrono::milliseconds kDepthTick{100};

class FeedArrivals;

// Priority on every pass: the stop signal, then waiting records, then the
// tick; so a burst is applied whole before the payload that shows it. The
// forwarder applies records as they arrive (whatever waits when it wakes, in
// one go), and with the session's `arrivals` never before a trade that
// arrived earlier has been taken.
// In a replay it also takes the replay's marks, each once the depth
// operations before it are applied: the recorded ticks and the states that
// keyframes restore (the statistics, and the tape as a "tape-reset").
boost::asio::awaitable<void> run_depth_forwarder(AppContext& app, StopWatcher stop,
                                                 Receiver<DepthOperation> records,
                                                 std::shared_ptr<FeedArrivals> arrivals = nullptr);

// Whether an update takes a statistics sample. A live tick does; a replay of
// a recording with the recorded ticks samples at those alone, and otherwise
// (a page's request, a seek, a step while paused) shows the last sample.
enum class Sampling { take, reuse };

// One tick's payload from the current book, statistics and volume values.
DepthUpdatePayload build_depth_update(AppState& state, Sampling sampling = Sampling::take);

}  // namespace ladderscope
