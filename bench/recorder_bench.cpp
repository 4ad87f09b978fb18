// What recording costs the core's thread per depth operation: the recorder's
// note_depth (stamp, make the record, hand it to the writer thread's queue)
// beside its parts, the clock read and the record's making alone. The
// writer thread is given time to drain whenever half the queue is used (not
// timed), so the queue never fills and every record is kept, as at the flood
// rate of the loopback road; "lost" says so. The argument is the queue's
// capacity: the default 8192, and a small one that the writer drains while
// the pushes go on (the two threads then share the queue's cache lines).
#include <chrono>
#include <filesystem>
#include <thread>

#include <benchmark/benchmark.h>

#include "record/file_feed_recorder.hpp"
#include "record/recording_records.hpp"

namespace ladderscope {
namespace {

DepthOperation sample_op(std::int64_t i) {
    return DepthOperation{"NSDQ", 100.0 + 0.01 * static_cast<double>(i % 50), 100 * (1 + i % 20),
                          static_cast<std::int32_t>(i % 16), i % 2 == 0 ? Side::bid : Side::ask, DepthAction::update};
}

void BM_RecorderNoteDepth(benchmark::State& state) {
    const auto path = std::filesystem::temp_directory_path() / "ladderscope_recorder_bench.lsrec";
    RecordingWriterOptions options;
    options.queue_capacity = static_cast<std::size_t>(state.range(0));
    const std::int64_t drain_every = state.range(0) / 2;
    FileFeedRecorder recorder(RecordingStart{path, "BENCH", "quic", 10}, options);
    const DepthOperation op = sample_op(3);
    const auto at = std::chrono::steady_clock::now();  // a batch's time, read once
    std::int64_t n = 0;
    for (auto _ : state) {
        recorder.note_depth(op, at);
        if (++n % drain_every == 0) {
            state.PauseTiming();
            std::this_thread::sleep_for(std::chrono::microseconds(200 + 2 * drain_every));
            state.ResumeTiming();
        }
    }
    const auto counts = recorder.counts();
    state.counters["lost"] = static_cast<double>(counts.lost);
    state.SetItemsProcessed(state.iterations());
    (void)recorder.finish();
    std::filesystem::remove(path);
}
BENCHMARK(BM_RecorderNoteDepth)->Arg(8192)->Arg(256)->Iterations(1 << 20);

void BM_RecorderClockRead(benchmark::State& state) {
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecorderClockRead);

// The record as the recorder makes it, moved once (as into a queue slot).
void BM_RecorderMakeRecord(benchmark::State& state) {
    const DepthOperation op = sample_op(3);
    Record slot;
    std::int64_t t = 0;
    for (auto _ : state) {
        Record record = RecordedDepth{++t, op};
        slot = std::move(record);
        benchmark::DoNotOptimize(slot);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecorderMakeRecord);

}  // namespace
}  // namespace ladderscope
