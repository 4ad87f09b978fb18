#include "session/depth_forwarder.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/wait_any.hpp"
#include "base/logging.hpp"
#include "contract/feed_recorder.hpp"
#include "contract/replay_control.hpp"
#include "session/alert_announcer.hpp"
#include "session/batch_clock.hpp"
#include "session/clock_grid.hpp"
#include "session/feed_arrivals.hpp"
#include "session/feed_session.hpp"
#include "session/liquidity_updates.hpp"
#include "session/venue_names.hpp"

namespace ladderscope {
namespace {

namespace asio = boost::asio;
using Clock = asio::steady_timer::clock_type;

TapeResetPayload tape_reset_of(const std::vector<TradeRecord>& tape) {
    TapeResetPayload p;
    p.trades.reserve(tape.size());
    for (const auto& t : tape) p.trades.push_back(TradeUpdatePayload{t.time, t.price, t.size, t.exchange});
    return p;
}

void announce_depth_stream_end(AppContext& app) {
    log::target(log::gui).info("WS depth stream ended");
    app.state.connected = false;
    announce_not_connected(app);
}

}  // namespace

DepthUpdatePayload build_depth_update(AppState& state, Sampling sampling) {
    DepthUpdatePayload p;
    const auto depth = static_cast<std::size_t>(clamp_depth(state.depth));  // whoever set the slot
    // The statistics sample the exact levels; the ladder shows the buckets,
    // built in the same pass over the rows.
    const std::int64_t step = price_grouping_step(state.price_grouping);
    const bool grouped = step > 0;
    std::vector<AggregatedLevel> exact_bids;
    std::vector<AggregatedLevel> exact_asks;
    if (grouped) {
        p.bids = state.book.grouped_side(Side::bid, depth, step, &exact_bids);
        p.asks = state.book.grouped_side(Side::ask, depth, step, &exact_asks);
    } else {
        p.bids = state.book.aggregate_side(Side::bid, depth);
        p.asks = state.book.aggregate_side(Side::ask, depth);
    }
    const auto& stats_bids = grouped ? exact_bids : p.bids;
    const auto& stats_asks = grouped ? exact_asks : p.asks;
    p.best_bid = state.book.best_bid();
    p.best_ask = state.book.best_ask();
    if (p.best_bid && p.best_ask) p.spread = *p.best_ask - *p.best_bid;  // as spread(), without a second scan
    p.update_count = state.book.update_count();
    const StatsSample s =
        sampling == Sampling::take ? state.stats.update_stats(stats_bids, stats_asks, p.best_bid) : state.stats.current();
    p.pressure = s.pressure;
    p.pressure_z = s.pressure_z;
    p.cum100 = s.cum100;
    p.cum20 = s.cum20;
    p.cum5 = s.cum5;
    p.upticks = s.upticks;
    p.downticks = s.downticks;
    p.total_volume = state.total_volume;
    p.vwap = state.vwap;
    return p;
}

asio::awaitable<void> run_depth_forwarder(AppContext& app, StopWatcher stop, Receiver<DepthOperation> records,
                                          std::shared_ptr<FeedArrivals> arrivals) {
    auto& state = app.state;
    // However the task ends, the trade forwarder no longer waits for it.
    const std::unique_ptr<FeedArrivals, void (*)(FeedArrivals*)> leaving(
        arrivals.get(), [](FeedArrivals* a) { a->depth_gone(); });
    // Counted for the session's health report; kept alive here in case a new
    // session replaces the state's record while this task winds down.
    const auto health_record = state.feed_health ? state.feed_health : std::make_shared<FeedHealth>();
    FeedHealth& health = *health_record;
    // The session's replay, if it is one; kept for the same reason.
    const std::shared_ptr<ReplayControl> replay = state.replay;
    const auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor);
    auto next_tick = Clock::now();  // the first tick is due at once
    bool changed = false;
    bool unsettled = false;  // changes noted by the liquidity tracker since its last settle
    std::uint64_t reconnects_seen = health.reconnects;
    std::optional<DepthUpdatePayload> shown;  // the last "depth-update" sent: the levels the page shows
    LiquidityUpdates liquidity_updates;
    BatchClock batch(app.clock);  // the liquidity figures' time, once per wake-up
    const AlertEngine::Fired alert = alert_announcer(app);
    std::uint64_t liquidity_alerted = ~std::uint64_t{0};  // the tracker's revision the pulled rules last saw

    auto settle = [&] {
        // The batch is applied whole: its changes count per maker and price,
        // so rows that only moved between positions count for nothing.
        if (unsettled) {
            state.liquidity.settle(batch.now());
            unsettled = false;
        }
    };
    auto send_update = [&](Sampling sampling) {
        shown = build_depth_update(state, sampling);
        app.emit(event::depth_update, to_json(*shown));
        changed = false;
        if (sampling == Sampling::take) {
            // The rules read the sample: never per depth operation.
            state.alerts.on_tick(shown->best_bid, shown->best_ask, shown->pressure_z, batch.now(), alert);
            if (state.recorder) state.recorder->note_tick(state);
        }
    };
    auto tick_liquidity = [&](bool depth_sent) {
        state.liquidity.advance(batch.now());
        if (state.alerts.has(AlertKind::pulled) && state.liquidity.revision() != liquidity_alerted) {
            liquidity_alerted = state.liquidity.revision();
            state.alerts.on_liquidity(
                [&](std::optional<Side> side, const std::string& maker, double& price) {
                    return state.liquidity.most_pulled(side, maker, LiquidityWindow::ten_seconds, price);
                },
                batch.now(), alert);
        }
        if (auto liquidity = liquidity_updates.at_tick(state, shown, depth_sent)) {
            app.emit(event::liquidity_update, std::move(*liquidity));
        }
    };
    auto take_marks = [&] {
        // The session's own health record: its count is this session's operations.
        while (!replay->marks.empty() && replay->marks.front().after_depth <= health.depth_applied) {
            ReplayMark mark = std::move(replay->marks.front());
            replay->marks.pop_front();
            settle();
            if (mark.kind == ReplayMark::Kind::tick) {
                if (mark.ticks > 1) {
                    // The same book each time: one view of it, a sample per tick.
                    const auto depth = static_cast<std::size_t>(state.depth);
                    const auto bids = state.book.aggregate_side(Side::bid, depth);
                    const auto asks = state.book.aggregate_side(Side::ask, depth);
                    const auto best_bid = state.book.best_bid();
                    for (std::uint64_t i = 1; i < mark.ticks; ++i) (void)state.stats.update_stats(bids, asks, best_bid);
                }
                send_update(Sampling::take);
                tick_liquidity(true);
                continue;
            }
            state.stats.restore(mark.stats);
            app.emit(event::tape_reset, to_json(tape_reset_of(mark.tape)));
            send_update(Sampling::reuse);
            replay->changed.notify_all();
        }
    };

    for (;;) {
        if (stop.has_changed()) {
            if (stop.mark_seen()) {
                log::target(log::gui).info("WS depth background task shutting down");
                co_return;
            }
            continue;
        }

        // A trade that arrived before the next operation is taken first: it
        // meets the book as it stood when it arrived.
        if (arrivals) {
            const auto next = records.next_stamp();
            if (next && !arrivals->depth_may_go(*next)) {
                // The trade forwarder is due to run (its channel holds the
                // trade): let the loop run it, then look again. Cheaper than
                // a wait and a wake-up per print.
                co_await asio::post(executor, asio::use_awaitable);
                continue;
            }
        }
        DepthOperation op;
        ArrivalStamp stamp;
        switch (records.try_receive(op, stamp)) {
            case Receiver<DepthOperation>::Status::value:
                // A mark placed after the operations taken so far comes
                // before this one (the transport may have placed it since).
                if (replay) take_marks();
                use_venue_code(op.market_maker);
                state.liquidity.note_change(state.book.apply_operation(op));
                ++health.depth_applied;
                if (arrivals) arrivals->depth_applied(stamp);
                changed = true;
                unsettled = true;
                continue;
            case Receiver<DepthOperation>::Status::closed:
                announce_depth_stream_end(app);
                co_return;
            case Receiver<DepthOperation>::Status::empty:
                break;
        }

        settle();
        if (replay) take_marks();
        // A reconnect (counted by the transport; in the gateway mode after the
        // lost connection's rows were removed) starts the windows afresh.
        if (health.reconnects != reconnects_seen) {
            reconnects_seen = health.reconnects;
            state.liquidity.restart_windows();
        }

        const auto now = Clock::now();
        if (now >= next_tick) {
            next_tick = next_on_grid(now, kDepthTick);
            ++state.depth_ticks;
            const bool forced = state.force_emit.exchange(false);
            // Where the recorded ticks sample, the grid only shows what a
            // step, or the records after the last tick, changed.
            const bool clocked = replay && replay->recorded_ticks;
            const bool depth_sent = forced || (changed && (!clocked || replay->paused || replay->ended));
            if (depth_sent) send_update(clocked ? Sampling::reuse : Sampling::take);
            tick_liquidity(depth_sent);
            continue;
        }

        // Records are applied as they arrive: the wait ends for the first
        // record, the tick or the stop signal, whichever comes first, and
        // then everything waiting is drained in one go.
        co_await wait_any(stop.wait_changed(), records.wait_ready(), wait_until(timer, next_tick));
        batch.next_batch();
    }
}

}  // namespace ladderscope
