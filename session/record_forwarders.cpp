#include "session/record_forwarders.hpp"

#include "contract/feed_recorder.hpp"
#include "contract/ui_records.hpp"
#include "session/venue_names.hpp"

namespace ladderscope {

boost::asio::awaitable<void> run_trade_forwarder(AppContext& app, StopWatcher stop, Receiver<TradeRecord> records) {
    auto health = health_record_of(app.state);  // named: no temporary into a coroutine in co_await (g++ 12)
    BatchClock batch(app.clock);
    auto on_trade = [&app, &batch](TradeRecord trade) {
        // Against the book as it stands: depth records still queued are not
        // in it yet, which the matching's tolerance allows for.
        auto& state = app.state;
        use_venue_code(trade.exchange);
        if (state.recorder) state.recorder->note_trade(trade);
        state.liquidity.note_trade(trade.price, trade.size, trade.exchange, state.book.best_bid(),
                                   state.book.best_ask(), batch.now());
        TradeUpdatePayload payload{std::move(trade.time), trade.price, trade.size, std::move(trade.exchange)};
        app.emit(event::trade_update, to_json(payload));
        return Forwarding::go_on;
    };
    co_await forward_records(std::move(stop), std::move(records), on_trade, health, &batch);
}

boost::asio::awaitable<void> run_volume_forwarder(AppContext& app, StopWatcher stop, Receiver<VolumeRecord> records) {
    auto health = health_record_of(app.state);  // named: no temporary into a coroutine in co_await (g++ 12)
    co_await forward_records(std::move(stop), std::move(records), [&app](VolumeRecord volume) {
        if (app.state.recorder) app.state.recorder->note_volume(volume);
        // 0 means "no new value"; NaN compares false and is dropped too.
        if (volume.total_volume > 0) app.state.total_volume = volume.total_volume;
        if (volume.vwap > 0) app.state.vwap = volume.vwap;
        return Forwarding::go_on;
    }, health);
}

boost::asio::awaitable<void> run_company_forwarder(AppContext& app, StopWatcher stop,
                                                   Receiver<CompanyMessage> records) {
    auto health = health_record_of(app.state);  // named: no temporary into a coroutine in co_await (g++ 12)
    co_await forward_records(std::move(stop), std::move(records), [&app](CompanyMessage company) {
        if (app.state.recorder) app.state.recorder->note_company(company);
        if (!company) return Forwarding::end;  // the source found no details
        CompanyInfoPayload payload{std::move(company->long_name), std::move(company->industry),
                                   std::move(company->category)};
        app.state.company_info = payload;
        app.emit(event::company_info, to_json(payload));
        return Forwarding::go_on;
    }, health);
}

boost::asio::awaitable<void> run_status_forwarder(AppContext& app, StopWatcher stop, Receiver<std::string> records) {
    auto health = health_record_of(app.state);  // named: no temporary into a coroutine in co_await (g++ 12)
    co_await forward_records(std::move(stop), std::move(records), [&app](std::string text) {
        if (app.state.recorder) app.state.recorder->note_depth_status(text);
        app.emit(event::depth_status, depth_status_json(text));
        return Forwarding::go_on;
    }, health);
}

}  // namespace ladderscope
