#include "session/luld_forwarder.hpp"

#include "contract/feed_recorder.hpp"
#include "contract/ui_records.hpp"
#include "session/alert_announcer.hpp"
#include "session/record_forwarders.hpp"

namespace ladderscope {

boost::asio::awaitable<void> run_luld_forwarder(AppContext& app, std::string symbol, StopWatcher stop,
                                                Receiver<LuldBand> bands) {
    auto& state = app.state;
    if (state.luld_enabled) {
        state.luld_connected = true;
        app.emit(event::luld_connection_status, to_json(LuldConnectionStatusPayload{true}));
    }
    auto health = health_record_of(state);  // named: no temporary into a coroutine in co_await (g++ 12)
    co_await forward_records(std::move(stop), std::move(bands), [&](LuldBand band) {
        app.emit(event::luld_update, to_json(LuldUpdatePayload{symbol, band.limit_up, band.limit_down, {}}));
        state.alerts.on_luld(band.limit_up, band.limit_down, app.clock(), alert_announcer(app));
        return Forwarding::go_on;
    }, health);
    // Reached on the stop signal or the channel's close; a cancellation skips
    // it, and stop_session clears the flag itself then.
    state.luld_connected = false;
    app.emit(event::luld_connection_status, to_json(LuldConnectionStatusPayload{false}));
}

}  // namespace ladderscope
