#pragma once
// The fixed byte layouts of a recording file (docs/recording-format.md):
//
//   file start   magic, format version, the header record and its CRC
//   blocks       each a 44-byte block header and a zstd frame of records
//   index        index blocks: where every block starts (clean close only)
//   trailer      32 bytes at the very end that point at the index
//
// Every integer is little-endian. Each piece carries a CRC-32C, so a reader
// can tell a whole block from a cut or damaged one and find the next block
// after damage by its marker.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/expected.hpp"
#include "record/recording_records.hpp"

namespace ladderscope {

inline constexpr std::array<std::uint8_t, 8> kFileMagic = {0x89, 'L', 'S', 'R', 'E', 'C', '\r', '\n'};
inline constexpr std::array<std::uint8_t, 4> kBlockMagic = {'L', 'S', 'B', 'K'};
inline constexpr std::array<std::uint8_t, 8> kTrailerMagic = {0x89, 'L', 'S', 'I', 'N', 'D', 'E', 'X'};

// magic, format version (u32), header record length (u32), its CRC (u32)
inline constexpr std::size_t kFileStartSize = 20;
inline constexpr std::size_t kBlockHeaderSize = 44;
inline constexpr std::size_t kTrailerSize = 32;

// A header record longer than this is damage, not a header.
inline constexpr std::uint32_t kMaxHeaderRecordBytes = 64 * 1024;
// No block holds more than this uncompressed; a length field above it is
// damage, never a reason to allocate.
inline constexpr std::uint32_t kMaxBlockBytes = 4 * 1024 * 1024;
// zstd's worst case for kMaxBlockBytes, with room to spare.
inline constexpr std::uint32_t kMaxCompressedBytes = kMaxBlockBytes + kMaxBlockBytes / 128;

enum class BlockKind : std::uint8_t {
    data = 1,      // feed records, in the order they came
    keyframe = 2,  // exactly one keyframe record
    index = 3,     // index entries (written at a clean close)
};

struct BlockHeader {
    BlockKind kind = BlockKind::data;
    std::uint32_t uncompressed_length = 0;
    std::uint32_t compressed_length = 0;
    std::uint32_t record_count = 0;  // records (index entries in an index block)
    std::int64_t first_t_ns = 0;     // of the first record (index: 0)
    std::int64_t last_t_ns = 0;      // of the last record (index: 0)
    std::uint32_t payload_crc = 0;   // CRC-32C of the compressed bytes
    friend bool operator==(const BlockHeader&, const BlockHeader&) = default;
};

// Where one data or keyframe block lies, as the index lists it.
struct BlockEntry {
    std::uint64_t offset = 0;  // of its block header, from the start of the file
    BlockKind kind = BlockKind::data;
    std::uint32_t record_count = 0;
    std::int64_t first_t_ns = 0;
    std::int64_t last_t_ns = 0;
    friend bool operator==(const BlockEntry&, const BlockEntry&) = default;
};

struct Trailer {
    std::uint64_t index_offset = 0;  // of the first index block (the trailer's own offset when there is none)
    std::uint64_t entry_count = 0;   // entries over all index blocks
    std::uint32_t index_blocks = 0;
    friend bool operator==(const Trailer&, const Trailer&) = default;
};

// The start of a file: magic, version, and `header` as a header record.
std::vector<std::uint8_t> encode_file_start(const RecordingHeader& header);

// What the first kFileStartSize bytes say.
struct FileStart {
    std::uint32_t format_version = 0;
    std::uint32_t header_length = 0;
    std::uint32_t header_crc = 0;
};
// Checks the magic, the version and the header length; the errors say
// "not a recording", name an unsupported version, or a damaged header.
Expected<FileStart> parse_file_start(std::span<const std::uint8_t, kFileStartSize> bytes);
// Checks the CRC and decodes the header record that follows the file start.
Expected<RecordingHeader> parse_header_record(const FileStart& start, std::span<const std::uint8_t> bytes);

std::array<std::uint8_t, kBlockHeaderSize> encode_block_header(const BlockHeader& header);
// Checks the marker, the header's own CRC, the kind and the length caps.
Expected<BlockHeader> parse_block_header(std::span<const std::uint8_t, kBlockHeaderSize> bytes);

std::array<std::uint8_t, kTrailerSize> encode_trailer(const Trailer& trailer);
Expected<Trailer> parse_trailer(std::span<const std::uint8_t, kTrailerSize> bytes);

}  // namespace ladderscope
