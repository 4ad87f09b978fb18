// The liquidity tracker's cost: per depth operation (the book's apply alone,
// then with the tracker noting the change and settling every batch), per
// trade, and one tick's liquidity payload beside its depth update on a full
// book.
#include <chrono>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include "book/liquidity_tracker.hpp"
#include "book/order_book.hpp"
#include "contract/app_state.hpp"
#include "contract/ui_records.hpp"
#include "session/depth_forwarder.hpp"
#include "session/liquidity_updates.hpp"

namespace ladderscope {
namespace {

using Clock = LiquidityTracker::Clock;

const char* const kMakers[] = {"NSDQ", "ARCA", "EDGX", "BATS", "IEX", "MEMX", "CDEL", "GSCO"};
constexpr std::size_t kBatch = 256;  // records the depth forwarder takes per wake-up under load

// A feed's mix on a book of about `rows` rows: mostly new sizes, some moves
// to another price, cancels and new rows, across eight makers.
std::vector<DepthOperation> make_feed(int rows, std::size_t count) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> position(0, rows / 2 - 1);
    std::uniform_int_distribution<int> tick(0, 199);
    std::uniform_int_distribution<int> size(1, 50);
    std::uniform_int_distribution<int> kind(0, 9);
    std::vector<DepthOperation> ops;
    ops.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const Side side = i % 2 == 0 ? Side::bid : Side::ask;
        const double base = side == Side::bid ? 99.99 : 100.01;
        const double offset = 0.01 * tick(rng);
        const int what = kind(rng);
        const DepthAction action = what < 1   ? DepthAction::remove
                                   : what < 2 ? DepthAction::insert
                                              : DepthAction::update;
        const int at = position(rng);
        // A size change keeps the row's price and maker most of the time.
        const bool moves = what >= 8;
        const double price = moves ? (side == Side::bid ? base - offset : base + offset)
                                   : (side == Side::bid ? base - 0.01 * (at % 200) : base + 0.01 * (at % 200));
        ops.push_back(DepthOperation{kMakers[moves ? i % 8 : at % 8], price, size(rng) * 100, at, side, action});
    }
    return ops;
}

void fill(OrderBook& book, LiquidityTracker* tracker, int rows, Clock::time_point now) {
    for (int i = 0; i < rows; ++i) {
        const Side side = i % 2 == 0 ? Side::bid : Side::ask;
        const int at = i / 2;
        const double price = side == Side::bid ? 99.99 - 0.01 * (at % 200) : 100.01 + 0.01 * (at % 200);
        const RowChange change =
            book.apply_operation(DepthOperation{kMakers[at % 8], price, 1000, at, side, DepthAction::insert});
        if (tracker) tracker->note_change(change);
    }
    if (tracker) tracker->settle(now);
}

void BM_DepthOperation(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const auto ops = make_feed(rows, 1 << 16);
    OrderBook book;
    fill(book, nullptr, rows, Clock::time_point{});
    std::size_t i = 0;
    for (auto _ : state) {
        const RowChange change = book.apply_operation(ops[i++ & (ops.size() - 1)]);
        benchmark::DoNotOptimize(change);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DepthOperation)->Arg(1000)->Arg(10000);

// The depth forwarder's work per record with the tracker on: apply, note,
// and the batch's settle spread over its records. The feed clock moves 1 ms
// a batch, so the windows roll and removals expire as they would at about
// 250,000 records a second.
void BM_DepthOperationWithLiquidity(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const auto ops = make_feed(rows, 1 << 16);
    OrderBook book;
    LiquidityTracker tracker;
    auto now = Clock::time_point{} + std::chrono::hours(1);
    fill(book, &tracker, rows, now);
    std::size_t i = 0;
    for (auto _ : state) {
        tracker.note_change(book.apply_operation(ops[i++ & (ops.size() - 1)]));
        if (i % kBatch == 0) {
            now += std::chrono::milliseconds(1);
            tracker.settle(now);
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["cells"] = static_cast<double>(tracker.cell_count());
}
BENCHMARK(BM_DepthOperationWithLiquidity)->Arg(1000)->Arg(10000);

// A trade at the best bid on a venue resting there, against the book's kept
// best prices.
void BM_TradeWithLiquidity(benchmark::State& state) {
    OrderBook book;
    LiquidityTracker tracker;
    auto now = Clock::time_point{} + std::chrono::hours(1);
    fill(book, &tracker, 10000, now);
    for (auto _ : state) {
        now += std::chrono::microseconds(100);
        tracker.note_trade(99.99, 100, "NSDQ", book.best_bid(), book.best_ask(), now);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TradeWithLiquidity);

// One tick on a full book with the columns shown: the depth update, then the
// liquidity update for its levels (depth 50), both serialised.
void BM_DepthTickWithLiquidity(benchmark::State& state) {
    boost::asio::io_context io;
    AppState app_state(io.get_executor(), InitialState{.depth = 50, .liquidity_columns = true});
    const int rows = static_cast<int>(state.range(0));
    auto now = Clock::time_point{} + std::chrono::hours(1);
    fill(app_state.book, &app_state.liquidity, rows, now);
    const auto ops = make_feed(rows, 1 << 14);
    for (std::size_t i = 0; i < ops.size(); ++i) {
        app_state.liquidity.note_change(app_state.book.apply_operation(ops[i]));
        if (i % kBatch == 0) app_state.liquidity.settle(now += std::chrono::milliseconds(1));
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        const DepthUpdatePayload depth = build_depth_update(app_state);
        const std::string depth_json = to_json(depth);
        app_state.liquidity.advance(now);
        const std::string json = to_json(build_liquidity_update(app_state, depth));
        bytes = json.size();
        benchmark::DoNotOptimize(depth_json.data());
        benchmark::DoNotOptimize(json.data());
    }
    state.counters["liquidity_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DepthTickWithLiquidity)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ladderscope
