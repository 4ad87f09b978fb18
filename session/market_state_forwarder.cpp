#include "session/market_state_forwarder.hpp"

#include <string>

#include "session/record_forwarders.hpp"

namespace ladderscope {

boost::asio::awaitable<void> run_market_state_forwarder(AppContext& app, StopWatcher stop, Receiver<MarketTick> ticks) {
    auto health = health_record_of(app.state);  // named: no temporary into a coroutine in co_await (g++ 12)
    MarketStatePayload state;
    std::string last_sent;
    co_await forward_records(std::move(stop), std::move(ticks), [&app, &state, &last_sent](MarketTick tick) {
        apply_market_tick(state, tick);
        std::string json = to_json(state);
        if (json != last_sent) {
            last_sent = json;
            app.emit(event::market_state, std::move(json));
        }
        return Forwarding::go_on;
    }, health);
}

}  // namespace ladderscope
