// Seeking: the latest keyframe at or before a time, and the records after it.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record/recording_reader.hpp"
#include "recording_fixtures.hpp"

namespace ladderscope {
namespace {

using namespace ladderscope::testing;

constexpr std::int64_t ms = 1'000'000;

// The records after the keyframe of time `t` (all of them for no keyframe).
std::vector<Record> after_keyframe(const std::vector<Record>& records, std::optional<std::int64_t> t) {
    if (!t) return records;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (kind_of(records[i]) == RecordKind::keyframe && time_of(records[i]) == *t) {
            return {records.begin() + static_cast<std::ptrdiff_t>(i) + 1, records.end()};
        }
    }
    throw std::runtime_error("no keyframe at " + std::to_string(*t));
}

TEST(RecordingSeek, LandsOnTheLatestKeyframeAtOrBeforeTheTime) {
    // Keyframes at 10, 20, ... 100 ms, each right after the depth record of its time.
    const auto records = depth_feed(100, 10);
    const Bytes bytes = write_recording(records);
    const struct {
        const char* name;
        std::int64_t t;
        std::optional<std::int64_t> keyframe;
    } cases[] = {
        {"before the first keyframe", 9 * ms, std::nullopt},
        {"at the first keyframe", 10 * ms, 10 * ms},
        {"just before the second", 20 * ms - 1, 10 * ms},
        {"between two", 55 * ms, 50 * ms},
        {"at the last", 100 * ms, 100 * ms},
        {"past the end", std::numeric_limits<std::int64_t>::max(), 100 * ms},
        {"before the start", std::numeric_limits<std::int64_t>::min(), std::nullopt},
    };
    for (const bool closed : {true, false}) {
        // Without the index the blocks come from a scan: the same answers.
        auto reader = open_bytes(closed ? bytes : without_index(bytes));
        ASSERT_EQ(reader.indexed(), closed);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (closed ? ", indexed" : ", scanned"));
            auto found = reader.seek(c.t);
            ASSERT_EQ(found.keyframe.has_value(), c.keyframe.has_value());
            if (c.keyframe) {
                EXPECT_EQ(*found.keyframe, sample_keyframe(*c.keyframe));
            }
            EXPECT_EQ(read_all(std::move(found.cursor)), after_keyframe(records, c.keyframe));
        }
    }
}

// A damaged keyframe is passed over for the one before it, and the records
// after that one (the damaged keyframe left out) follow.
TEST(RecordingSeek, DamagedKeyframeFallsBackToTheOneBefore) {
    const auto records = depth_feed(60, 10);
    Bytes bytes = write_recording(records);
    auto intact = open_bytes(bytes);
    std::uint64_t damaged_at = 0;
    for (const auto& b : intact.blocks()) {
        if (b.kind == BlockKind::keyframe && b.first_t_ns == 50 * ms) damaged_at = b.offset;
    }
    ASSERT_NE(damaged_at, 0u);
    bytes[damaged_at + kBlockHeaderSize + 3] ^= 0x40;

    auto reader = open_bytes(bytes);
    auto found = reader.seek(55 * ms);
    ASSERT_TRUE(found.keyframe);
    EXPECT_EQ(found.keyframe->t_ns, 40 * ms);
    auto expected = after_keyframe(records, 40 * ms);
    std::erase_if(expected, [](const Record& r) { return kind_of(r) == RecordKind::keyframe && time_of(r) == 50 * ms; });
    EXPECT_EQ(read_all(std::move(found.cursor)), expected);
    ASSERT_EQ(reader.warnings().size(), 1u);
    EXPECT_EQ(reader.warnings()[0].kind, WarningKind::damaged_block);
    EXPECT_EQ(reader.warnings()[0].offset, damaged_at);
}

}  // namespace
}  // namespace ladderscope
