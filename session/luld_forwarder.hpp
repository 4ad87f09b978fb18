#pragma once
// The LULD forwarder: reports whether band data is followed and forwards each
// band of the session's symbol.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "async/channel.hpp"
#include "async/stop_signal.hpp"
#include "contract/app_context.hpp"
#include "contract/feed_records.hpp"

namespace ladderscope {

boost::asio::awaitable<void> run_luld_forwarder(AppContext& app, std::string symbol, StopWatcher stop,
                                                Receiver<LuldBand> bands);

}  // namespace ladderscope
