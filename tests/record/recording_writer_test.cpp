// The writer: a full queue drops and counts, a queue that keeps up loses
// nothing, blocks reach the file as they are made, and failures are texts.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "contract/app_state.hpp"
#include "record/file_feed_recorder.hpp"
#include "record/recording_reader.hpp"
#include "support/test_platform.hpp"
#include "record/recording_writer.hpp"
#include "recording_fixtures.hpp"

namespace ladderscope {
namespace {

using namespace ladderscope::testing;
using ::testing::HasSubstr;

constexpr std::int64_t ms = 1'000'000;
constexpr auto kPatience = std::chrono::seconds(10);

// A sink in memory that the test can watch, hold up at one write, or make
// fail from one write on. Writes are counted from 1 (the file's start).
struct SinkState {
    std::mutex mutex;
    std::condition_variable changed;
    Bytes bytes;
    std::size_t writes = 0;
    std::size_t hold_at = 0;  // this write waits until released
    bool released = false;
    std::size_t fail_from = 0;  // this write and the ones after fail

    bool wait_for_writes(std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kPatience, [&] { return writes >= n; });
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    Bytes snapshot() {
        std::lock_guard lock(mutex);
        return bytes;
    }
};

class WatchedSink : public RecordingSink {
public:
    explicit WatchedSink(std::shared_ptr<SinkState> state) : state_(std::move(state)) {}
    Expected<void> open() override { return {}; }
    Expected<void> write(std::span<const std::uint8_t> bytes) override {
        std::unique_lock lock(state_->mutex);
        const std::size_t n = ++state_->writes;
        state_->changed.notify_all();
        if (n == state_->hold_at) state_->changed.wait(lock, [&] { return state_->released; });
        if (state_->fail_from != 0 && n >= state_->fail_from) return make_error("No space left on device");
        state_->bytes.insert(state_->bytes.end(), bytes.begin(), bytes.end());
        return {};
    }
    Expected<void> close() override { return {}; }

private:
    std::shared_ptr<SinkState> state_;
};

RecordingWriterOptions one_record_blocks(std::size_t queue) {
    RecordingWriterOptions o = small_blocks(1);
    o.queue_capacity = queue;
    return o;
}

TEST(RecordingWriter, FullQueueDropsAndCountsEveryLoss) {
    auto sink = std::make_shared<SinkState>();
    sink->hold_at = 2;  // the first block's write
    RecordingWriter writer(std::make_unique<WatchedSink>(sink), sample_header(), one_record_blocks(8));
    std::vector<Record> pushed;
    pushed.emplace_back(sample_depth(0, 0));
    ASSERT_TRUE(writer.push(pushed.back()));
    ASSERT_TRUE(sink->wait_for_writes(2));  // the writer thread now holds record 0 and waits

    std::size_t accepted = 0;
    for (int i = 1; i <= 1000; ++i) {
        const auto r = sample_depth(i * ms, i);
        if (writer.push(r)) {
            ++accepted;
            pushed.emplace_back(r);
        }
    }
    EXPECT_EQ(accepted, 8u);  // the queue's capacity
    EXPECT_EQ(writer.lost(), 992u);

    sink->release();
    auto closed = writer.close();
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_EQ(writer.lost(), 992u);
    auto reader = open_bytes(sink->snapshot());
    EXPECT_EQ(read_all(reader), pushed);
    EXPECT_TRUE(reader.warnings().empty());
}

// Far more records than the queue holds, pushed in bursts the writer keeps
// up with: nothing is lost and everything comes back in order.
TEST(RecordingWriter, QueueThatKeepsUpLosesNothing) {
    auto sink = std::make_shared<SinkState>();
    RecordingWriter writer(std::make_unique<WatchedSink>(sink), sample_header(), one_record_blocks(128));
    const auto records = depth_feed(5000, 100);
    std::size_t sent = 0;
    while (sent < records.size()) {
        for (std::size_t end = std::min(records.size(), sent + 100); sent < end; ++sent) {
            ASSERT_TRUE(writer.push(records[sent])) << sent;
        }
        ASSERT_TRUE(sink->wait_for_writes(1 + sent));  // one block per record after the file's start
    }
    auto closed = writer.close();
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_EQ(writer.lost(), 0u);
    auto reader = open_bytes(sink->snapshot());
    EXPECT_TRUE(reader.indexed());
    EXPECT_EQ(read_all(reader), records);
}

// What a killed process leaves: every block written so far, readable.
TEST(RecordingWriter, BlocksReachTheSinkAsTheyAreMade) {
    auto sink = std::make_shared<SinkState>();
    RecordingWriter writer(std::make_unique<WatchedSink>(sink), sample_header(), one_record_blocks(64));
    const auto records = depth_feed(5, 0);
    for (const auto& r : records) ASSERT_TRUE(writer.push(r));
    ASSERT_TRUE(sink->wait_for_writes(1 + records.size()));

    auto reader = open_bytes(sink->snapshot());
    EXPECT_EQ(read_all(reader), records);
    ASSERT_EQ(reader.warnings().size(), 1u);
    EXPECT_EQ(reader.warnings()[0].kind, WarningKind::not_closed);
    ASSERT_TRUE(writer.close());
}

TEST(RecordingWriter, PartBlockIsWrittenOnceItsFirstRecordHasWaited) {
    auto sink = std::make_shared<SinkState>();
    RecordingWriterOptions options;  // 64 KiB blocks: one record never fills one
    options.flush_after = std::chrono::milliseconds(20);
    RecordingWriter writer(std::make_unique<WatchedSink>(sink), sample_header(), options);
    const Record r = sample_depth(ms, 1);
    ASSERT_TRUE(writer.push(r));
    ASSERT_TRUE(sink->wait_for_writes(2));
    auto reader = open_bytes(sink->snapshot());
    EXPECT_EQ(read_all(reader), std::vector<Record>{r});
    ASSERT_TRUE(writer.close());
}

TEST(RecordingWriter, FailuresAreClearTexts) {
    TempDir dir;
    const auto missing = dir.path() / "no-such-folder" / "ABAT.lsrec";
    {
        RecordingWriter writer(missing, sample_header());
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(writer.push(sample_depth(i, i)));
        auto closed = writer.close();
        ASSERT_FALSE(closed);
        EXPECT_EQ(closed.error(),
                  "cannot create the recording " + missing.string() + ": " + no_such_folder_text());
        EXPECT_EQ(writer.error(), closed.error());
        EXPECT_EQ(writer.lost(), 3u);
    }
    if (std::filesystem::exists("/dev/full")) {
        RecordingWriter writer(std::filesystem::path("/dev/full"), sample_header());
        auto closed = writer.close();
        ASSERT_FALSE(closed);
        EXPECT_EQ(closed.error(), "cannot write the recording /dev/full: the disk is full");
    }
}

// The disk fills after two blocks: the error is kept, the rest is counted as
// lost, and what was written reads up to its last whole block.
TEST(RecordingWriter, DiskFullPartWayLeavesAReadableStart) {
    auto sink = std::make_shared<SinkState>();
    sink->fail_from = 4;  // the file's start and two blocks get through
    RecordingWriter writer(std::make_unique<WatchedSink>(sink), sample_header(), one_record_blocks(64));
    const auto records = depth_feed(10, 0);
    for (const auto& r : records) ASSERT_TRUE(writer.push(r));
    auto closed = writer.close();
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), "No space left on device");
    EXPECT_EQ(writer.lost(), 8u);
    auto reader = open_bytes(sink->snapshot());
    EXPECT_EQ(read_all(reader), std::vector<Record>(records.begin(), records.begin() + 2));
}

TEST(RecordingWriter, RefusesWhatCouldNotBeReadBack) {
    Keyframe oversized = sample_keyframe(3 * ms);
    oversized.depth_status.assign(5 * 1024 * 1024, 'x');  // more than a block may hold
    RecordedDepth bad_text = sample_depth(2 * ms, 2);
    bad_text.operation.market_maker = "\xff\xfe";
    const std::vector<Record> good = {sample_depth(ms, 1), sample_keyframe(4 * ms), sample_depth(5 * ms, 5)};

    auto bytes = std::make_shared<Bytes>();
    RecordingWriter writer(std::make_unique<MemorySink>(bytes), sample_header(), small_blocks());
    EXPECT_TRUE(writer.push(good[0]));
    EXPECT_TRUE(writer.push(sample_header()));
    EXPECT_TRUE(writer.push(bad_text));
    EXPECT_TRUE(writer.push(oversized));
    EXPECT_TRUE(writer.push(good[1]));
    EXPECT_TRUE(writer.push(good[2]));
    ASSERT_TRUE(writer.close());
    EXPECT_EQ(writer.refused(), 3u);
    EXPECT_EQ(writer.lost(), 0u);

    auto again = writer.close();
    EXPECT_TRUE(again);
    EXPECT_FALSE(writer.push(good[0]));  // closed
    EXPECT_EQ(writer.lost(), 0u);

    auto reader = open_bytes(*bytes);
    EXPECT_EQ(read_all(reader), good);
    EXPECT_TRUE(reader.warnings().empty());
}

// A disk that stalls while the feed goes on: the recorder's file says how
// many records went missing, at the place they went missing, and the next
// tick takes a keyframe at once (well before the five seconds are up), from
// which a replay's state is whole again.
TEST(RecorderLoss, TheFileSaysWhereRecordsWentMissingAndAKeyframeFollows) {
    auto sink = std::make_shared<SinkState>();
    sink->hold_at = 2;  // the first block's write
    FileFeedRecorder recorder(RecordingStart{"stalled.lsrec", "ABAT", "ws", 10}, std::make_unique<WatchedSink>(sink),
                              one_record_blocks(8));
    boost::asio::io_context io;
    AppState state(io.get_executor(), InitialState{});
    auto op = [](int i) { return DepthOperation{"NSDQ", 10.0 + i, 100, 0, Side::bid, DepthAction::insert}; };
    const auto at = FileFeedRecorder::Clock::now();

    recorder.note_depth(op(0), at);
    ASSERT_TRUE(sink->wait_for_writes(2));  // the writer thread is stuck in the write of record 0
    for (int i = 1; i <= 100; ++i) recorder.note_depth(op(i), at);
    EXPECT_EQ(recorder.counts().lost, 92u);  // the queue held 8

    sink->release();
    ASSERT_TRUE(sink->wait_for_writes(10));  // record 0 and the 8 queued are written
    recorder.note_depth(op(101), at);
    recorder.note_tick(state);
    ASSERT_TRUE(recorder.finish());
    EXPECT_EQ(recorder.counts().lost, 92u);

    auto reader = open_bytes(sink->snapshot());
    const auto records = read_all(reader);
    ASSERT_EQ(records.size(), 1u + 8u + 4u);
    for (int i = 0; i <= 8; ++i) {
        const auto* depth = std::get_if<RecordedDepth>(&records[static_cast<std::size_t>(i)]);
        ASSERT_NE(depth, nullptr);
        EXPECT_EQ(depth->operation, op(i));
    }
    const auto* loss = std::get_if<RecordedHealth>(&records[9]);
    ASSERT_NE(loss, nullptr);
    EXPECT_EQ(loss->change, HealthChange::lost);
    EXPECT_EQ(loss->missed, 92u);
    const auto* after = std::get_if<RecordedDepth>(&records[10]);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->operation, op(101));
    EXPECT_TRUE(std::holds_alternative<RecordedTick>(records[11]));
    EXPECT_TRUE(std::holds_alternative<Keyframe>(records[12])) << "at the first tick after the loss";
}

}  // namespace
}  // namespace ladderscope
