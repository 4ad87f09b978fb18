// What a writer writes, a reader reads back: every kind, in order, through a
// real file, and the same blocks whether found by the index or by a scan.
#include <cstdint>
#include <numeric>

#include <gtest/gtest.h>

#include "record/recording_file.hpp"
#include "record/recording_reader.hpp"
#include "record/recording_writer.hpp"
#include "recording_fixtures.hpp"

namespace ladderscope {
namespace {

using namespace ladderscope::testing;

TEST(RecordingRoundTrip, EveryKindThroughAFile) {
    TempDir dir;
    const auto path = dir.path() / "ABAT.lsrec";
    const auto records = one_of_each_kind();
    {
        RecordingWriter writer(path, sample_header(), small_blocks());
        for (const auto& r : records) ASSERT_TRUE(writer.push(r));
        auto closed = writer.close();
        ASSERT_TRUE(closed) << closed.error();
    }
    auto reader = RecordingReader::open(path);
    ASSERT_TRUE(reader) << reader.error();
    EXPECT_EQ(reader->header(), sample_header());
    EXPECT_TRUE(reader->indexed());
    EXPECT_EQ(read_all(*reader), records);
    EXPECT_TRUE(reader->warnings().empty());
}

// A longer feed spread over many blocks: the blocks hold the records in
// order, each keyframe in a block of its own, and the index lists them all.
TEST(RecordingRoundTrip, ManyBlocksKeepOrderAndKeyframesStandAlone) {
    const auto records = depth_feed(600, 50);
    auto reader = open_bytes(write_recording(records, small_blocks(512)));
    ASSERT_TRUE(reader.indexed());
    EXPECT_EQ(read_all(reader), records);

    const auto& blocks = reader.blocks();
    EXPECT_GT(blocks.size(), 24u);
    std::size_t keyframes = 0;
    std::size_t listed = 0;
    std::size_t next = 0;  // index into `records` of the block's first record
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& b = blocks[i];
        if (i > 0) {
            EXPECT_GT(b.offset, blocks[i - 1].offset);
        }
        if (b.kind == BlockKind::keyframe) {
            ++keyframes;
            EXPECT_EQ(b.record_count, 1u);
        }
        EXPECT_EQ(b.first_t_ns, time_of(records[next]));
        next += b.record_count;
        EXPECT_EQ(b.last_t_ns, time_of(records[next - 1]));
        listed += b.record_count;
    }
    EXPECT_EQ(keyframes, 12u);
    EXPECT_EQ(listed, records.size());
    EXPECT_TRUE(reader.warnings().empty());
}

TEST(RecordingRoundTrip, ScanFindsWhatTheIndexLists) {
    const auto records = depth_feed(300, 40);
    const Bytes closed = write_recording(records);
    auto indexed = open_bytes(closed);
    ASSERT_TRUE(indexed.indexed());

    // What a crash between two blocks leaves: everything up to the index.
    auto scanned = open_bytes(without_index(closed));
    EXPECT_FALSE(scanned.indexed());
    EXPECT_EQ(scanned.blocks(), indexed.blocks());
    EXPECT_EQ(read_all(scanned), records);
    ASSERT_EQ(scanned.warnings().size(), 1u);
    EXPECT_EQ(scanned.warnings()[0].kind, WarningKind::not_closed);
    EXPECT_EQ(scanned.warnings()[0].text,
              "the recording was not closed (it has no index); its blocks were found by reading it through");
}

}  // namespace
}  // namespace ladderscope
