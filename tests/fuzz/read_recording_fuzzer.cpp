// libFuzzer target for the recording reader: any bytes must either fail to
// open with an error text or open and read (records, seeks) with warnings,
// never crash, hang, leak, allocate without bound or hit undefined behaviour.
//
// Each input is read three ways:
//   - as a file, as it is;
//   - as a file whose checksums were put right first (file start, every
//     block header found at a marker, its payload, the trailer), so that
//     mutations get past the CRCs to zstd, the index and the record decoder;
//   - as a bare stream of records, straight into the record decoder.
// Every record decoded (up to the first kRoundTrips of a file: a block may
// hold more than a million) must survive being encoded and decoded again:
// the same bytes the second time.
//
// Run: scripts/fuzz [seconds]
//
// The seed corpus in tests/fuzz/corpus/read_recording holds small real
// recordings (closed, unclosed, cut in a block, one of every record kind,
// header only, one block of the largest size); it is written by tests/record/fuzz_seeds_test.cpp. To
// regenerate it after a format change:
//
//   ninja -C <build-dir> tests_record
//   rm -f tests/fuzz/corpus/read_recording/*
//   LADDERSCOPE_WRITE_FUZZ_CORPUS=tests/fuzz/corpus/read_recording \
//       <build-dir>/tests/tests_record --gtest_filter='FuzzSeeds.*'
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "record/crc32c.hpp"
#include "record/record_codec.hpp"
#include "record/recording_file.hpp"
#include "record/recording_reader.hpp"

namespace {

using namespace ladderscope;

constexpr std::uint64_t kRoundTrips = 4096;

void require(bool condition) {
    if (!condition) __builtin_trap();
}

void put_u32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t get_u32(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 4; i-- > 0;) v = (v << 8) | b[at + i];
    return v;
}

// Puts every checksum right that the bytes let it find.
std::vector<std::uint8_t> with_sound_checksums(std::vector<std::uint8_t> b) {
    const std::span<const std::uint8_t> all(b);
    if (b.size() >= kFileStartSize) {
        const std::uint64_t length = get_u32(b, 12);
        if (kFileStartSize + length <= b.size()) put_u32(b, 16, crc32c(all.subspan(kFileStartSize, length)));
    }
    for (std::size_t at = 0; at + kBlockHeaderSize <= b.size(); ++at) {
        if (!std::equal(kBlockMagic.begin(), kBlockMagic.end(), b.begin() + static_cast<std::ptrdiff_t>(at))) continue;
        const std::uint64_t length = get_u32(b, at + 12);
        if (at + kBlockHeaderSize + length <= b.size()) {
            put_u32(b, at + 36, crc32c(all.subspan(at + kBlockHeaderSize, length)));
        }
        put_u32(b, at + 40, crc32c(all.subspan(at, 40)));
    }
    if (b.size() >= kTrailerSize) put_u32(b, b.size() - kTrailerSize + 20, crc32c(all.last(kTrailerSize).first(20)));
    return b;
}

void check_round_trip(const Record& record) {
    std::vector<std::uint8_t> first;
    append_record(first, record);
    std::size_t offset = 0;
    auto again = decode_record(first, offset);
    require(again.has_value() && offset == first.size());
    std::vector<std::uint8_t> second;
    append_record(second, *again);
    require(first == second);
}

void read_file(std::vector<std::uint8_t> bytes) {
    auto reader = RecordingReader::from_bytes(std::move(bytes));
    if (!reader) {
        require(!reader.error().empty());
        return;
    }
    check_round_trip(reader->header());
    std::uint64_t listed = 0;
    for (const auto& b : reader->blocks()) listed += b.record_count;
    std::uint64_t read = 0;
    auto cursor = reader->records();
    while (const Record* r = cursor.next()) {
        require(kind_of(*r) != RecordKind::header);
        if (read < kRoundTrips) check_round_trip(*r);
        ++read;
    }
    require(read <= listed);
    for (std::int64_t t : {std::numeric_limits<std::int64_t>::min(), std::int64_t{0}, std::numeric_limits<std::int64_t>::max()}) {
        auto found = reader->seek(t);
        if (found.keyframe) require(found.keyframe->t_ns <= t);
    }
    for (const auto& w : reader->warnings()) require(!w.text.empty());
}

void read_records(std::span<const std::uint8_t> bytes) {
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        const std::size_t before = offset;
        auto record = decode_record(bytes, offset);
        if (!record) {
            require(offset == before && !record.error().empty());
            return;
        }
        require(offset > before);
        check_round_trip(*record);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    read_file(bytes);
    // The same bytes twice would find nothing new (and a large block is slow to read).
    if (auto sound = with_sound_checksums(bytes); sound != bytes) read_file(std::move(sound));
    read_records(bytes);
    return 0;
}
