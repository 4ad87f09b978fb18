#pragma once
// The market-state forwarder of a gateway session: folds the halted,
// shortable and auction ticks into one state and emits "market-state" with
// it whenever it changes. Relay and replay sessions have none.
#include <boost/asio/awaitable.hpp>

#include "async/channel.hpp"
#include "async/stop_signal.hpp"
#include "contract/app_context.hpp"
#include "contract/market_state.hpp"

namespace ladderscope {

boost::asio::awaitable<void> run_market_state_forwarder(AppContext& app, StopWatcher stop, Receiver<MarketTick> ticks);

}  // namespace ladderscope
