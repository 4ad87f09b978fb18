#pragma once
// The forwarders of the smaller streams: trades, volume, company details and
// depth-status notices; and the loop shape they share.
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "async/channel.hpp"
#include "async/stop_signal.hpp"
#include "async/wait_any.hpp"
#include "contract/app_context.hpp"
#include "contract/feed_records.hpp"
#include "session/batch_clock.hpp"

namespace ladderscope {

enum class Forwarding { go_on, end };

// The session's health record, or one of the caller's own when there is
// none; a forwarder holds it for its whole run.
inline std::shared_ptr<FeedHealth> health_record_of(const AppState& state) {
    return state.feed_health ? state.feed_health : std::make_shared<FeedHealth>();
}

// Hands each record to `on_record` until the stop signal turns true, the
// channel closes, or `on_record` says to end. The stop signal is checked
// before every record. Every record taken is counted in `health`. A `batch`
// clock, if given, starts a new batch at every wake-up.
template <class T, class Handler>
boost::asio::awaitable<void> forward_records(StopWatcher stop, Receiver<T> records, Handler on_record,
                                             std::shared_ptr<FeedHealth> health, BatchClock* batch = nullptr) {
    for (;;) {
        if (stop.has_changed()) {
            if (stop.mark_seen()) co_return;
            continue;
        }
        T record{};
        switch (records.try_receive(record)) {
            case Receiver<T>::Status::value:
                ++health->other_applied;
                if (on_record(std::move(record)) == Forwarding::end) co_return;
                continue;
            case Receiver<T>::Status::closed:
                co_return;
            case Receiver<T>::Status::empty:
                break;
        }
        co_await wait_any(stop.wait_changed(), records.wait_ready());
        if (batch) batch->next_batch();
    }
}

class FeedArrivals;

// Each trade goes to the page and to the liquidity tracker, with its arrival
// time and the book's best prices; with the session's `arrivals`, only once
// every depth operation that arrived before it is in the book.
boost::asio::awaitable<void> run_trade_forwarder(AppContext& app, StopWatcher stop, Receiver<TradeRecord> records,
                                                 std::shared_ptr<FeedArrivals> arrivals = nullptr);
boost::asio::awaitable<void> run_volume_forwarder(AppContext& app, StopWatcher stop, Receiver<VolumeRecord> records);
boost::asio::awaitable<void> run_company_forwarder(AppContext& app, StopWatcher stop,
                                                   Receiver<CompanyMessage> records);
boost::asio::awaitable<void> run_status_forwarder(AppContext& app, StopWatcher stop, Receiver<std::string> records);

}  // namespace ladderscope
