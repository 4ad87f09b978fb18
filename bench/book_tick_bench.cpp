// One tick's whole work on a full book: aggregate both sides to depth 50, take
// the statistics sample and serialise the depth-update payload.
#include <random>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include "book/order_book.hpp"
#include "contract/app_state.hpp"
#include "contract/ui_records.hpp"
#include "session/depth_forwarder.hpp"

namespace ladderscope {
namespace {

const char* const kMakers[] = {"NSDQ", "ARCA", "EDGX", "BATS", "IEX", "MEMX", "CDEL", "GSCO"};

OrderBook make_book(int rows) {
    OrderBook book("BENCH");
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> tick(0, 199);
    std::uniform_int_distribution<int> size(1, 50);
    for (int i = 0; i < rows; ++i) {
        const Side side = i % 2 == 0 ? Side::bid : Side::ask;
        const double base = side == Side::bid ? 99.99 : 100.01;
        const double offset = 0.01 * tick(rng);
        book.apply_operation(DepthOperation{kMakers[i % 8], side == Side::bid ? base - offset : base + offset,
                                            size(rng) * 100, i / 2, side, DepthAction::insert});
    }
    return book;
}

void BM_DepthTick(benchmark::State& state) {
    boost::asio::io_context io;
    AppState app_state(io.get_executor(), InitialState{.depth = 50});
    app_state.book = make_book(static_cast<int>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string json = to_json(build_depth_update(app_state));
        bytes = json.size();
        benchmark::DoNotOptimize(json.data());
    }
    state.counters["payload_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DepthTick)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The same tick with the ladder in 0.05 buckets: the statistics still take
// the exact levels, the payload the buckets.
void BM_DepthTickGrouped(benchmark::State& state) {
    boost::asio::io_context io;
    AppState app_state(io.get_executor(), InitialState{.depth = 50, .price_grouping = PriceGrouping::nickel});
    app_state.book = make_book(static_cast<int>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string json = to_json(build_depth_update(app_state));
        bytes = json.size();
        benchmark::DoNotOptimize(json.data());
    }
    state.counters["payload_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DepthTickGrouped)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_AggregateBothSides(benchmark::State& state) {
    const OrderBook book = make_book(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto bids = book.aggregate_side(Side::bid, 50);
        auto asks = book.aggregate_side(Side::ask, 50);
        benchmark::DoNotOptimize(bids.data());
        benchmark::DoNotOptimize(asks.data());
    }
}
BENCHMARK(BM_AggregateBothSides)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_SerialiseDepthUpdate(benchmark::State& state) {
    const OrderBook book = make_book(static_cast<int>(state.range(0)));
    DepthUpdatePayload p;
    p.bids = book.aggregate_side(Side::bid, 50);
    p.asks = book.aggregate_side(Side::ask, 50);
    for (auto _ : state) {
        const std::string json = to_json(p);
        benchmark::DoNotOptimize(json.data());
    }
}
BENCHMARK(BM_SerialiseDepthUpdate)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ladderscope
