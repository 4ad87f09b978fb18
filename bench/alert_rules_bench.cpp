// What the alert rules add to the depth path: a depth tick's worth of
// operations applied to the book (and the liquidity tracker), then the
// tick's rule evaluation, with no rules and with ten. The operations
// themselves do no alert work; the rules are looked at once per tick, so the
// figure per operation is the tick's evaluation spread over its operations.
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "book/alert_engine.hpp"
#include "book/liquidity_tracker.hpp"
#include "book/order_book.hpp"

namespace ladderscope {
namespace {

std::vector<AlertRule> ten_rules() {
    std::vector<AlertRule> rules;
    for (int i = 0; i < 10; ++i) {
        AlertRule r;
        r.id = "r" + std::to_string(i);
        r.symbol = "BENCH";
        switch (i % 4) {
            case 0: r.kind = AlertKind::price; r.source = PriceSource::bid; r.value = 99.0 + i; break;
            case 1: r.kind = AlertKind::price; r.source = PriceSource::ask; r.crossing = Crossing::below; r.value = 101.0 - i; break;
            case 2: r.kind = AlertKind::pressure; r.value = 3.0; break;
            default: r.kind = AlertKind::large_print; r.value = 100000; break;
        }
        rules.push_back(r);
    }
    return rules;
}

// range(0): rules; range(1): depth operations per tick.
void BM_DepthTickWithAlertRules(benchmark::State& state) {
    OrderBook book("BENCH");
    LiquidityTracker liquidity;
    AlertEngine alerts;
    if (state.range(0) > 0) alerts.set_rules(ten_rules());
    alerts.begin_session("BENCH");
    const auto per_tick = static_cast<int>(state.range(1));
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> tick(0, 49);
    std::uniform_int_distribution<int> size(1, 50);
    const char* makers[] = {"NSDQ", "ARCA", "EDGX", "BATS"};
    // A standing book of 200 rows, then updates of it.
    for (int i = 0; i < 200; ++i) {
        const Side side = i % 2 == 0 ? Side::bid : Side::ask;
        liquidity.note_change(book.apply_operation(DepthOperation{
            makers[i % 4], side == Side::bid ? 99.99 - 0.01 * tick(rng) : 100.01 + 0.01 * tick(rng), 100, i / 2, side,
            DepthAction::insert}));
    }
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    std::size_t fired = 0;
    const AlertEngine::Fired count = [&](AlertFiring) { ++fired; };
    double z = 0.0;
    for (auto _ : state) {
        for (int i = 0; i < per_tick; ++i) {
            const Side side = i % 2 == 0 ? Side::bid : Side::ask;
            liquidity.note_change(book.apply_operation(DepthOperation{
                makers[i % 4], side == Side::bid ? 99.99 - 0.01 * tick(rng) : 100.01 + 0.01 * tick(rng),
                size(rng) * 100, (i / 2) % 100, side, DepthAction::update}));
        }
        now += std::chrono::milliseconds(100);
        liquidity.settle(now);
        z = -z + 0.5;
        alerts.on_tick(book.best_bid(), book.best_ask(), z, now, count);
    }
    benchmark::DoNotOptimize(fired);
    state.SetItemsProcessed(state.iterations() * per_tick);
}
BENCHMARK(BM_DepthTickWithAlertRules)->Args({0, 100})->Args({10, 100})->Args({0, 1000})->Args({10, 1000});

// The tick's evaluation alone, with ten rules.
void BM_AlertTickEvaluation(benchmark::State& state) {
    AlertEngine alerts;
    alerts.set_rules(ten_rules());
    alerts.begin_session("BENCH");
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    std::size_t fired = 0;
    const AlertEngine::Fired count = [&](AlertFiring) { ++fired; };
    double bid = 99.5;
    for (auto _ : state) {
        now += std::chrono::milliseconds(100);
        bid = bid == 99.5 ? 99.6 : 99.5;
        alerts.on_tick(bid, bid + 0.02, 0.5, now, count);
    }
    benchmark::DoNotOptimize(fired);
}
BENCHMARK(BM_AlertTickEvaluation);

}  // namespace
}  // namespace ladderscope
