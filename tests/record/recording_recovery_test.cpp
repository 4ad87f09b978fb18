// A recording that was cut off or damaged reads as far as its whole blocks
// go, skips what is damaged, and says so.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "record/block_codec.hpp"
#include "record/crc32c.hpp"
#include "record/keyframe_check.hpp"
#include "record/record_codec.hpp"
#include "record/recording_file.hpp"
#include "record/recording_reader.hpp"
#include "record/zstd_frame.hpp"
#include "recording_fixtures.hpp"

namespace ladderscope {
namespace {

using namespace ladderscope::testing;
using ::testing::HasSubstr;

// A small closed recording, and where each of its blocks ends and what it holds.
struct Layout {
    Bytes bytes;
    std::vector<BlockEntry> blocks;
    std::vector<std::uint64_t> ends;
    std::vector<std::vector<Record>> contents;
    std::uint64_t index_offset = 0;

    explicit Layout(const std::vector<Record>& records) : bytes(write_recording(records)) {
        auto reader = open_bytes(bytes);
        blocks = reader.blocks();
        index_offset = index_offset_of(bytes);
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            ends.push_back(i + 1 < blocks.size() ? blocks[i + 1].offset : index_offset);
            contents.push_back(reader.read_records(i, 0, blocks[i].record_count));
        }
    }

    // The records of every block but `skipped` (npos: none skipped) that end by `cut`.
    std::vector<Record> records_before(std::uint64_t cut, std::size_t skipped = std::string::npos) const {
        std::vector<Record> out;
        for (std::size_t i = 0; i < blocks.size() && ends[i] <= cut; ++i) {
            if (i != skipped) out.insert(out.end(), contents[i].begin(), contents[i].end());
        }
        return out;
    }
    Bytes unclosed() const { return without_index(bytes); }
};

TEST(RecordingRecovery, CutAtAnyByteOfTheLastBlocksLoadsTheWholeBlocks) {
    const Layout layout(depth_feed(40, 15));
    ASSERT_GE(layout.blocks.size(), 4u);
    const std::uint64_t from = layout.blocks[layout.blocks.size() - 2].offset;
    for (std::uint64_t cut = from; cut < layout.bytes.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        auto reader = open_bytes(first_bytes(layout.bytes, cut));
        EXPECT_FALSE(reader.indexed());
        ASSERT_EQ(read_all(reader), layout.records_before(cut));

        // The last whole block ends at the cut, or the rest is reported.
        std::uint64_t whole_end = from;
        for (auto end : layout.ends) {
            if (end <= cut) whole_end = end;
        }
        const auto& warnings = reader.warnings();
        ASSERT_FALSE(warnings.empty());
        EXPECT_EQ(warnings.back().kind, WarningKind::not_closed);
        if (cut > layout.index_offset) continue;  // cut inside the index: index blocks whole or not
        if (cut == whole_end) {
            EXPECT_EQ(warnings.size(), 1u);
        } else {
            ASSERT_EQ(warnings.size(), 2u);
            EXPECT_EQ(warnings[0].kind, WarningKind::ends_early);
            EXPECT_EQ(warnings[0].offset, whole_end);
            const std::uint64_t left = cut - whole_end;
            EXPECT_EQ(warnings[0].text, "the recording ends early: " + std::to_string(left) +
                                            (left == 1 ? " byte" : " bytes") + " after the last whole block (from offset " +
                                            std::to_string(whole_end) + ") were left out");
        }
    }
    auto whole = open_bytes(layout.bytes);
    EXPECT_TRUE(whole.indexed());
    EXPECT_TRUE(whole.warnings().empty());
}

// A flipped byte in a block's payload or header: that block is reported and
// skipped, the blocks after it still load, whether the index or a scan
// found the blocks.
TEST(RecordingRecovery, FlippedByteSkipsOnlyItsBlock) {
    const Layout layout(depth_feed(60, 25));
    const std::size_t damaged = 2;
    const std::uint64_t at = layout.blocks[damaged].offset;
    const std::uint64_t next = layout.blocks[damaged + 1].offset;
    const struct {
        const char* name;
        std::uint64_t flip;
        bool closed;
        const char* warning;
    } cases[] = {
        {"payload, indexed", at + kBlockHeaderSize + 7, true, "damaged block at offset %A skipped: bad block checksum"},
        {"payload, scanned", at + kBlockHeaderSize + 7, false, "damaged block at offset %A skipped: bad block checksum"},
        {"header, indexed", at + 9, true, "damaged block at offset %A skipped: bad block header checksum"},
        {"header, scanned", at + 9, false,
         "damaged data at offset %A (bad block header checksum): %N bytes skipped, up to the next block at offset %B"},
        {"marker, scanned", at, false, "damaged data at offset %A (no block marker)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = c.closed ? layout.bytes : layout.unclosed();
        bytes[c.flip] ^= 0x01;
        auto reader = open_bytes(bytes);
        EXPECT_EQ(reader.indexed(), c.closed);
        EXPECT_EQ(read_all(reader), layout.records_before(layout.index_offset, damaged));

        std::string expected = c.warning;
        auto replace = [&](const std::string& key, std::uint64_t v) {
            if (auto p = expected.find(key); p != std::string::npos) expected.replace(p, key.size(), std::to_string(v));
        };
        replace("%A", at);
        replace("%B", next);
        replace("%N", next - at);
        std::vector<std::string> damage;
        for (const auto& w : reader.warnings()) {
            if (w.kind == WarningKind::damaged_block) {
                damage.push_back(w.text);
                EXPECT_EQ(w.offset, at);
            }
        }
        ASSERT_EQ(damage.size(), 1u);
        EXPECT_THAT(damage[0], HasSubstr(expected));

        // Reading again reports the damage no second time.
        const auto count = reader.warnings().size();
        (void)read_all(reader);
        EXPECT_EQ(reader.warnings().size(), count);
    }
}

// A block whose checksums are sound but whose content is not: each is
// reported and skipped.
Bytes block_of(BlockKind kind, const Bytes& content, std::uint32_t count, std::int64_t first, std::int64_t last,
               bool compress = true) {
    Bytes payload = content;
    if (compress) {
        ZstdCompressor zstd(3);
        if (!zstd.compress(content, payload)) throw std::runtime_error("zstd");
    }
    BlockHeader h{kind, static_cast<std::uint32_t>(content.size()), static_cast<std::uint32_t>(payload.size()), count,
                  first, last, crc32c(payload)};
    const auto head = encode_block_header(h);
    Bytes out(head.begin(), head.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

TEST(RecordingRecovery, BlocksWithSoundChecksumsButBadContentAreSkipped) {
    const Layout layout(depth_feed(30, 0));
    Bytes two_records;
    append_record(two_records, sample_depth(5, 1));
    append_record(two_records, sample_depth(6, 2));
    Bytes one_record;
    append_record(one_record, sample_depth(5, 1));
    Bytes keyframe;
    append_record(keyframe, sample_keyframe(5));
    const Bytes garbage = {0x92, 0x01, 0xc1, 0x00};
    const struct {
        const char* name;
        Bytes block;
        const char* warning;
    } cases[] = {
        {"not zstd", block_of(BlockKind::data, two_records, 2, 5, 6, false), "not one whole zstd frame"},
        {"not records", block_of(BlockKind::data, garbage, 1, 5, 5), "record 0: a record is not MessagePack"},
        {"fewer records than it says", block_of(BlockKind::data, two_records, 3, 5, 6), "fewer records than it says"},
        {"more records than it says", block_of(BlockKind::data, two_records, 1, 5, 5), "more records than it says"},
        {"times that do not match", block_of(BlockKind::data, two_records, 2, 5, 7), "do not span the times"},
        {"a keyframe in a data block", block_of(BlockKind::data, keyframe, 1, 5, 5), "a keyframe record in a data block"},
        {"a depth record as keyframe", block_of(BlockKind::keyframe, one_record, 1, 5, 5),
         "a depth record in a keyframe block"},
    };
    const std::uint64_t at = layout.blocks[1].offset;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = layout.unclosed();
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), c.block.begin(), c.block.end());
        auto reader = open_bytes(bytes);
        EXPECT_EQ(read_all(reader), layout.records_before(layout.index_offset));
        const auto& w = reader.warnings();
        ASSERT_EQ(w.size(), 2u);
        EXPECT_EQ(w[0].kind, WarningKind::not_closed);
        EXPECT_EQ(w[1].kind, WarningKind::damaged_block);
        EXPECT_EQ(w[1].offset, at);
        EXPECT_THAT(w[1].text, HasSubstr(c.warning));
    }
}

TEST(RecordingRecovery, DamagedIndexFallsBackToAScan) {
    const Layout layout(depth_feed(50, 20));
    const std::uint64_t trailer_at = layout.bytes.size() - kTrailerSize;
    const struct {
        const char* name;
        std::uint64_t flip;
        const char* why;
    } cases[] = {
        {"index payload", layout.index_offset + kBlockHeaderSize + 2, "bad block checksum"},
        {"index header", layout.index_offset + 12, "bad block header checksum"},
        {"trailer offset", trailer_at + 1, "bad trailer checksum"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = layout.bytes;
        bytes[c.flip] ^= 0x10;
        auto reader = open_bytes(bytes);
        EXPECT_FALSE(reader.indexed());
        EXPECT_EQ(reader.blocks(), layout.blocks);
        EXPECT_EQ(read_all(reader), layout.records_before(layout.index_offset));
        ASSERT_FALSE(reader.warnings().empty());
        EXPECT_EQ(reader.warnings()[0].kind, WarningKind::damaged_index);
        EXPECT_THAT(reader.warnings()[0].text, HasSubstr(c.why));
        for (const auto& w : reader.warnings()) EXPECT_NE(w.kind, WarningKind::ends_early) << w.text;
    }
}

// Bytes between blocks that look like the start of a block (markers,
// even whole block headers whose payload is missing) are skipped.
TEST(RecordingRecovery, GarbageBetweenBlocksIsSkipped) {
    const Layout layout(depth_feed(30, 0));
    Bytes garbage;
    for (int i = 0; i < 300; ++i) garbage.push_back(static_cast<std::uint8_t>(i * 73 + 5));
    for (int i = 0; i < 3; ++i) garbage.insert(garbage.begin() + 40 * i, kBlockMagic.begin(), kBlockMagic.end());
    const auto stray = encode_block_header({BlockKind::data, 100, 90'000, 1, 0, 0, 0});  // its payload would pass the end
    garbage.insert(garbage.end(), stray.begin(), stray.end());

    const std::uint64_t at = layout.blocks[2].offset;
    Bytes bytes = layout.unclosed();
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), garbage.begin(), garbage.end());
    auto reader = open_bytes(bytes);
    EXPECT_EQ(read_all(reader), layout.records_before(layout.index_offset));
    ASSERT_EQ(reader.warnings().size(), 2u);
    EXPECT_EQ(reader.warnings()[0].kind, WarningKind::damaged_block);
    EXPECT_EQ(reader.warnings()[0].offset, at);
    EXPECT_THAT(reader.warnings()[0].text,
                HasSubstr(std::to_string(garbage.size()) + " bytes skipped, up to the next block at offset " +
                          std::to_string(at + garbage.size())));
}

// An index that checks out by itself but does not cover the blocks exactly
// (a block left out, an entry pointing inside a block, an entry unlike its
// block) gives way to a scan, which finds every block, with one warning.
TEST(RecordingRecovery, IndexThatDoesNotCoverTheBlocksGivesWayToAScan) {
    const Layout layout(depth_feed(60, 25));
    ASSERT_GE(layout.blocks.size(), 4u);
    auto without = [&](std::size_t i) {
        auto entries = layout.blocks;
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
        return entries;
    };
    auto changed = [&](std::size_t i, auto change) {
        auto entries = layout.blocks;
        change(entries[i]);
        return entries;
    };
    const struct {
        const char* name;
        std::vector<BlockEntry> entries;
        const char* why;
    } cases[] = {
        {"a block left out", without(2), "the index leaves out the bytes at offset"},
        {"the first block left out", without(0), "the index leaves out the bytes at offset"},
        {"the last block left out", without(layout.blocks.size() - 1), "the index leaves out the bytes at offset"},
        {"an entry inside a block", changed(2, [](BlockEntry& e) { e.offset += 10; }),
         "the index leaves out the bytes at offset"},
        {"an entry unlike its block", changed(1, [](BlockEntry& e) { e.record_count += 1; }),
         "does not match its block"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reader = open_bytes(with_index(layout.unclosed(), c.entries));
        EXPECT_FALSE(reader.indexed());
        EXPECT_EQ(reader.blocks(), layout.blocks);
        EXPECT_EQ(read_all(reader), layout.records_before(layout.index_offset));
        ASSERT_EQ(reader.warnings().size(), 1u);
        EXPECT_EQ(reader.warnings()[0].kind, WarningKind::damaged_index);
        EXPECT_THAT(reader.warnings()[0].text, HasSubstr(c.why));
    }
    // The same index, whole, is taken as it is.
    auto sound = open_bytes(with_index(layout.unclosed(), layout.blocks));
    EXPECT_TRUE(sound.indexed());
    EXPECT_TRUE(sound.warnings().empty());
}

// A keyframe replaces the whole state, so one that could not be a book is
// damage: its block is skipped with a warning that names the field.
TEST(RecordingRecovery, KeyframeThatCouldNotBeABookIsSkipped) {
    const Layout layout(depth_feed(30, 0));
    auto with = [](auto change) {
        Keyframe k = sample_keyframe(5);
        change(k);
        return k;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        Keyframe keyframe;
        const char* warning;
    } cases[] = {
        {"a negative position", with([](Keyframe& k) { k.bids[1].position = -7; }),
         "keyframe bids row 1: the position is out of range"},
        {"a position past the bound", with([](Keyframe& k) { k.asks[0].position = kMaxKeyframePosition + 1; }),
         "keyframe asks row 0: the position is out of range"},
        {"two rows at one position", with([](Keyframe& k) { k.bids[2].position = 0; }),
         "keyframe bids row 2: a second row at its position"},
        {"a NaN price", with([&](Keyframe& k) { k.bids[0].price = nan; }), "keyframe record bids row 0: price is out of range"},
        {"a negative price", with([](Keyframe& k) { k.asks[1].price = -0.01; }), "keyframe record asks row 1: price is out of range"},
        {"an infinite price", with([](Keyframe& k) { k.asks[0].price = HUGE_VAL; }), "keyframe record asks row 0: price is out of range"},
        {"a size past 2^53", with([](Keyframe& k) { k.bids[0].size = kMaxKeyframeSize + 1; }),
         "keyframe record bids row 0: size is out of range"},
        {"a negative size", with([](Keyframe& k) { k.bids[0].size = -1; }), "keyframe record bids row 0: size is out of range"},
        {"a tape trade's price", with([&](Keyframe& k) { k.tape[1].price = nan; }), "keyframe record tape trade 1: price is out of range"},
        {"the volume", with([](Keyframe& k) { k.volume.vwap = -HUGE_VAL; }), "keyframe volume"},
        {"the LULD band", with([&](Keyframe& k) { k.luld->limit_up = nan; }), "keyframe LULD band"},
    };
    const std::uint64_t at = layout.blocks[1].offset;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes record;
        append_record(record, c.keyframe);
        const Bytes block = block_of(BlockKind::keyframe, record, 1, 5, 5);
        Bytes bytes = layout.unclosed();
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), block.begin(), block.end());
        auto reader = open_bytes(bytes);
        EXPECT_EQ(read_all(reader), layout.records_before(layout.index_offset));
        EXPECT_FALSE(reader.seek(5).keyframe);
        const auto& w = reader.warnings();
        ASSERT_EQ(w.size(), 2u);
        EXPECT_EQ(w[1].kind, WarningKind::damaged_block);
        EXPECT_EQ(w[1].offset, at);
        EXPECT_THAT(w[1].text, HasSubstr(std::string("skipped: record 0: ") + c.warning));
    }
    // The edges are sound: position 0 and the bound, price 0, sizes 0 and 2^53.
    Keyframe edges = with([](Keyframe& k) {
        k.bids = {{"A", 0.0, 0, 0}, {"B", 1.0, kMaxKeyframeSize, kMaxKeyframePosition}};
    });
    auto reader = open_bytes(write_recording({edges}));
    ASSERT_TRUE(reader.seek(5).keyframe);
    EXPECT_TRUE(reader.warnings().empty());
}

// However many blocks are damaged, the first few are told one by one and the
// rest are counted in one warning, whether the damage shows at open (a scan
// stepping over bytes) or as blocks are read.
TEST(RecordingRecovery, DamagedBlocksBeyondTheFirstFewAreCounted) {
    const Layout layout(depth_feed(200, 0));
    ASSERT_GE(layout.blocks.size(), 20u);
    for (const bool closed : {true, false}) {
        SCOPED_TRACE(closed ? "indexed, damage found as blocks are read" : "scanned, damage found at open");
        // Every other block: a flipped payload byte (indexed), a flipped
        // header byte (scanned: each is a stretch of damage of its own).
        Bytes bytes = closed ? layout.bytes : layout.unclosed();
        std::vector<Record> expected;
        std::size_t damaged = 0;
        std::uint64_t last_damaged = 0;
        for (std::size_t i = 0; i < layout.blocks.size(); ++i) {
            if (i % 2 == 1 && i + 1 < layout.blocks.size()) {
                bytes[layout.blocks[i].offset + (closed ? kBlockHeaderSize + 3 : 9)] ^= 0x01;
                ++damaged;
                last_damaged = layout.blocks[i].offset;
            } else {
                expected.insert(expected.end(), layout.contents[i].begin(), layout.contents[i].end());
            }
        }
        ASSERT_GT(damaged, kDamageToldOneByOne + 2);
        auto reader = open_bytes(bytes);
        EXPECT_EQ(read_all(reader), expected);
        (void)read_all(reader);  // read again: nothing is counted twice

        std::size_t told = 0;
        const RecordingWarning* summary = nullptr;
        for (const auto& w : reader.warnings()) {
            if (w.kind == WarningKind::damaged_block) ++told;
            if (w.kind == WarningKind::more_damage) summary = &w;
        }
        EXPECT_EQ(told, kDamageToldOneByOne);
        ASSERT_NE(summary, nullptr);
        const std::uint64_t untold = damaged - kDamageToldOneByOne;
        EXPECT_EQ(reader.untold_damage(), untold);
        EXPECT_THAT(summary->text, ::testing::StartsWith(std::to_string(untold) + " more damaged blocks were skipped"));
        EXPECT_EQ(summary->offset, last_damaged);
    }
}

// A block as large as a block may be, of the smallest records (1.4 million
// depth ticks in a few hundred bytes of file): every record is read, in
// batches no larger than asked for.
TEST(RecordingRecovery, LargestBlockIsReadABatchAtATime) {
    const Bytes bytes = large_block_recording();
    EXPECT_LT(bytes.size(), 1024u);
    auto reader = open_bytes(bytes);
    ASSERT_EQ(reader.blocks().size(), 1u);
    const std::uint32_t count = reader.blocks()[0].record_count;
    EXPECT_GT(count, 1'000'000u);

    std::uint64_t read = 0;
    auto cursor = reader.records();
    while (const Record* r = cursor.next()) {
        ASSERT_TRUE(std::holds_alternative<RecordedTick>(*r));
        ++read;
    }
    EXPECT_EQ(read, count);
    for (const std::size_t first : {std::size_t{0}, std::size_t{count} - 10, std::size_t{count} / 2}) {
        SCOPED_TRACE(first);
        EXPECT_EQ(reader.read_records(0, first, 100).size(), std::min<std::size_t>(100, count - first));
    }
    EXPECT_TRUE(reader.read_records(0, count, 100).empty());
    EXPECT_EQ(reader.warnings().size(), 1u);  // not closed; nothing damaged
}

// A block is checked whole before any of its records is given: one bad
// record at the end of a large block leaves out the whole block, even when
// it is read a batch at a time.
TEST(RecordingRecovery, BadRecordAtTheEndOfALargeBlockLeavesItOutWhole) {
    const Layout layout(depth_feed(30, 0));
    Bytes content;
    const std::uint32_t ticks = 3 * kRecordBatch;
    for (std::uint32_t i = 0; i < ticks; ++i) append_record(content, RecordedTick{5});
    content.insert(content.end(), {0x92, 0x09, 0xc1});  // a tick whose time is not MessagePack
    const Bytes block = block_of(BlockKind::data, content, ticks + 1, 5, 5);
    const std::uint64_t at = layout.blocks[1].offset;
    Bytes bytes = layout.unclosed();
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), block.begin(), block.end());
    auto reader = open_bytes(bytes);
    EXPECT_EQ(read_all(reader), layout.records_before(layout.index_offset));
    ASSERT_EQ(reader.warnings().size(), 2u);
    EXPECT_THAT(reader.warnings()[1].text, HasSubstr("record " + std::to_string(ticks) + ": "));
}

}  // namespace
}  // namespace ladderscope
