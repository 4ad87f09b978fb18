#include "session/record_forwarders.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "contract/ui_records.hpp"
#include "session/alert_announcer.hpp"
#include "session/feed_arrivals.hpp"
#include "session/venue_names.hpp"

namespace ladderscope {

boost::asio::awaitable<void> run_trade_forwarder(AppContext& app, StopWatcher stop, Receiver<TradeRecord> records,
                                                 std::shared_ptr<FeedArrivals> arrivals) {
    auto& state = app.state;
    auto health = health_record_of(state);
    // However the task ends, the depth forwarder no longer waits for it.
    const std::unique_ptr<FeedArrivals, void (*)(FeedArrivals*)> leaving(
        arrivals.get(), [](FeedArrivals* a) { a->trades_gone(); });
    BatchClock batch(app.clock);
    const auto executor = co_await boost::asio::this_coro::executor;
    const AlertEngine::Fired alert = alert_announcer(app);
    for (;;) {
        if (stop.has_changed()) {
            if (stop.mark_seen()) co_return;
            continue;
        }
        // Every depth operation that arrived before the trade is applied
        // first, so the trade meets the book as it stood when it arrived.
        if (arrivals) {
            const auto next = records.next_stamp();
            if (next && !arrivals->trade_may_go(*next)) {
                // The depth forwarder is due to run (its channel holds the
                // depth): let the loop run it, then look again.
                co_await boost::asio::post(executor, boost::asio::use_awaitable);
                continue;
            }
        }
        TradeRecord trade;
        ArrivalStamp stamp;
        switch (records.try_receive(trade, stamp)) {
            case Receiver<TradeRecord>::Status::value: {
                ++health->other_applied;
                use_venue_code(trade.exchange);
                const auto at = stamp.number != 0 ? stamp.at : batch.now();
                state.liquidity.note_trade(trade.price, trade.size, trade.exchange, state.book.best_bid(),
                                           state.book.best_ask(), at);
                state.alerts.on_trade(trade.price, trade.size, state.book.best_bid(), state.book.best_ask(), at, alert);
                if (arrivals) arrivals->trade_taken(stamp);
                TradeUpdatePayload payload{std::move(trade.time), trade.price, trade.size, std::move(trade.exchange)};
                app.emit(event::trade_update, to_json(payload));
                continue;
            }
            case Receiver<TradeRecord>::Status::closed: co_return;
            case Receiver<TradeRecord>::Status::empty: break;
        }
        co_await wait_any(stop.wait_changed(), records.wait_ready());
        batch.next_batch();
    }
}

boost::asio::awaitable<void> run_volume_forwarder(AppContext& app, StopWatcher stop, Receiver<VolumeRecord> records) {
    auto health = health_record_of(app.state);  // named: no temporary into a coroutine in co_await (g++ 12)
    co_await forward_records(std::move(stop), std::move(records), [&app](VolumeRecord volume) {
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
        app.emit(event::depth_status, depth_status_json(text));
        return Forwarding::go_on;
    }, health);
}

}  // namespace ladderscope
