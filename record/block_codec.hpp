#pragma once
// Blocks as bytes: gathering records (or index entries) into one block and
// making its header and zstd payload, and reading a block's payload back
// with every check the format allows (CRC, exact lengths, record count,
// first and last times, which kinds the block may hold).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/expected.hpp"
#include "record/record_codec.hpp"
#include "record/recording_file.hpp"
#include "record/recording_records.hpp"
#include "record/zstd_frame.hpp"

namespace ladderscope {

enum class BlockAdd : std::uint8_t {
    added,
    full,       // the block would pass kMaxBlockBytes: finish it and add again
    too_large,  // the record alone is over kMaxBlockBytes: it can never be written
};

class BlockBuilder {
public:
    explicit BlockBuilder(int zstd_level);

    BlockAdd add(const Record& record);
    BlockAdd add(const BlockEntry& entry);

    bool empty() const noexcept { return count_ == 0; }
    std::size_t count() const noexcept { return count_; }
    std::size_t bytes() const noexcept { return payload_.size(); }

    // Replaces `out` with the whole block (header and compressed payload) of
    // what was added, and starts a new block. Gives the block's header.
    Expected<BlockHeader> finish(BlockKind kind, std::vector<std::uint8_t>& out);

private:
    BlockAdd settle(std::size_t before);

    ZstdCompressor compressor_;
    std::vector<std::uint8_t> payload_;
    std::vector<std::uint8_t> compressed_;
    std::size_t count_ = 0;
    std::int64_t first_t_ns_ = 0;
    std::int64_t last_t_ns_ = 0;
};

// The records of one data or keyframe block, decoded a batch at a time from
// its unpacked payload (at most kMaxBlockBytes): memory follows the records
// taken, never the count the block's header claims. The checks that need
// the whole block (the count, the last time) are made when its last record
// is taken.
class BlockRecords {
public:
    // Where the decoding stands: a byte offset, the records taken before it
    // and the time of the last of them.
    struct Position {
        std::size_t offset = 0;
        std::size_t taken = 0;
        std::int64_t last_t_ns = 0;
    };

    // Checks the payload (CRC, one zstd frame of exactly the uncompressed
    // length) and keeps its bytes; the decoding starts at the first record.
    Expected<void> open(const BlockHeader& header, std::span<const std::uint8_t> payload, ZstdDecompressor& zstd);

    // Replaces `out` with the next records, at most `max`. The error names
    // the record, or the block-wide check, that failed.
    Expected<void> next(std::vector<Record>& out, std::size_t max);

    // Every byte decoded (or nothing opened).
    bool at_end() const noexcept { return at_.offset >= bytes_.size(); }
    Position position() const noexcept { return at_; }
    // Back to a position this block gave.
    void seek(Position at) noexcept { at_ = at; }

private:
    BlockHeader header_;
    std::vector<std::uint8_t> bytes_;
    Position at_;
    RecordDecoder decoder_;
};

// The entries of an index block, from its compressed payload.
Expected<std::vector<BlockEntry>> decode_index_entries(const BlockHeader& header,
                                                       std::span<const std::uint8_t> payload, ZstdDecompressor& zstd);

}  // namespace ladderscope
