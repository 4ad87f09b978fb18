#include "tools/relay_sim/client_market.hpp"

#include "tools/relay_sim/market_session.hpp"
#include "tools/relay_sim/replay_session.hpp"

namespace ladderscope::relay_sim {

boost::asio::awaitable<void> run_client_market(RelayPeer& peer, SimShared& shared, std::uint64_t connection_id) {
    const RelaySimConfig& config = shared.config;
    if (config.replay) {
        co_await run_replay_session(peer, *config.replay, config.replay_pace, config.market.ping_interval,
                                    shared.market_paused, &shared.market_flooding);
    } else {
        co_await run_market_session(peer, config.market, shared.base_seed + connection_id, shared.market_paused,
                                    &shared.market_flooding);
    }
}

}  // namespace ladderscope::relay_sim
