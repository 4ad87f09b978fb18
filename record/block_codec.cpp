#include "record/block_codec.hpp"

#include <algorithm>
#include <string>
#include <variant>

#include "record/crc32c.hpp"
#include "record/keyframe_check.hpp"
#include "record/record_codec.hpp"

namespace ladderscope {
namespace {

// The checks every payload goes through before its contents are read.
Expected<void> unpack_payload(const BlockHeader& header, std::span<const std::uint8_t> payload,
                              ZstdDecompressor& zstd, std::vector<std::uint8_t>& out) {
    if (payload.size() != header.compressed_length) return make_error("the block is cut short");
    if (crc32c(payload) != header.payload_crc) return make_error("bad block checksum");
    return zstd.decompress(payload, header.uncompressed_length, out);
}

// The shortest encoding of an index entry: an array of five one-byte integers.
constexpr std::size_t kMinIndexEntryBytes = 6;

bool may_hold(BlockKind block, RecordKind record) {
    if (block == BlockKind::keyframe) return record == RecordKind::keyframe;
    return record != RecordKind::keyframe && record != RecordKind::header;
}

}  // namespace

BlockBuilder::BlockBuilder(int zstd_level) : compressor_(zstd_level) {}

BlockAdd BlockBuilder::settle(std::size_t before) {
    if (payload_.size() <= kMaxBlockBytes) {
        ++count_;
        return BlockAdd::added;
    }
    payload_.resize(before);
    return count_ == 0 ? BlockAdd::too_large : BlockAdd::full;
}

BlockAdd BlockBuilder::add(const Record& record) {
    const std::size_t before = payload_.size();
    append_record(payload_, record);
    const BlockAdd result = settle(before);
    if (result == BlockAdd::added) {
        if (count_ == 1) first_t_ns_ = time_of(record);
        last_t_ns_ = time_of(record);
    }
    return result;
}

BlockAdd BlockBuilder::add(const BlockEntry& entry) {
    const std::size_t before = payload_.size();
    append_index_entry(payload_, entry);
    return settle(before);
}

Expected<BlockHeader> BlockBuilder::finish(BlockKind kind, std::vector<std::uint8_t>& out) {
    out.clear();
    if (count_ == 0) return make_error("an empty block");
    if (auto done = compressor_.compress(payload_, compressed_); !done) return make_error(done.error());
    BlockHeader header;
    header.kind = kind;
    header.uncompressed_length = static_cast<std::uint32_t>(payload_.size());
    header.compressed_length = static_cast<std::uint32_t>(compressed_.size());
    header.record_count = static_cast<std::uint32_t>(count_);
    if (kind != BlockKind::index) {
        header.first_t_ns = first_t_ns_;
        header.last_t_ns = last_t_ns_;
    }
    header.payload_crc = crc32c(compressed_);
    const auto head = encode_block_header(header);
    out.reserve(head.size() + compressed_.size());
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), compressed_.begin(), compressed_.end());
    payload_.clear();
    count_ = 0;
    return header;
}

Expected<void> BlockRecords::open(const BlockHeader& header, std::span<const std::uint8_t> payload,
                                  ZstdDecompressor& zstd) {
    header_ = header;
    at_ = {};
    bytes_.clear();
    if (header.kind == BlockKind::index) return make_error("an index block where records were expected");
    if (header.uncompressed_length > kMaxBlockBytes) return make_error("the block is longer than a block may be");
    return unpack_payload(header, payload, zstd, bytes_);
}

Expected<void> BlockRecords::next(std::vector<Record>& out, std::size_t max) {
    out.clear();
    while (out.size() < max && at_.offset < bytes_.size()) {
        if (at_.taken == header_.record_count) return make_error("the block holds more records than it says");
        auto record = decoder_.decode(bytes_, at_.offset);
        if (!record) return make_error("record " + std::to_string(at_.taken) + ": " + record.error());
        if (!may_hold(header_.kind, kind_of(*record))) {
            return make_error(std::string("a ") + record_kind_name(kind_of(*record)) + " record in a " +
                              (header_.kind == BlockKind::keyframe ? "keyframe" : "data") + " block");
        }
        if (const auto* keyframe = std::get_if<Keyframe>(&*record)) {
            if (auto sound = check_keyframe(*keyframe); !sound) {
                return make_error("record " + std::to_string(at_.taken) + ": " + sound.error());
            }
        }
        const std::int64_t t = time_of(*record);
        if (at_.taken == 0 && t != header_.first_t_ns) {
            return make_error("the block's records do not span the times its header names");
        }
        ++at_.taken;
        at_.last_t_ns = t;
        out.push_back(std::move(*record));
    }
    if (at_.offset < bytes_.size()) {
        if (at_.taken == header_.record_count) return make_error("the block holds more records than it says");
        return {};
    }
    if (at_.taken != header_.record_count) return make_error("the block holds fewer records than it says");
    if (at_.last_t_ns != header_.last_t_ns) return make_error("the block's records do not span the times its header names");
    return {};
}

Expected<std::vector<BlockEntry>> decode_index_entries(const BlockHeader& header,
                                                       std::span<const std::uint8_t> payload, ZstdDecompressor& zstd) {
    if (header.kind != BlockKind::index) return make_error("a block where the index was expected");
    std::vector<std::uint8_t> bytes;
    if (auto unpacked = unpack_payload(header, payload, zstd, bytes); !unpacked) return make_error(unpacked.error());
    std::vector<BlockEntry> entries;
    // The bytes bound the entries, whatever the count claims.
    entries.reserve(std::min<std::size_t>(header.record_count, bytes.size() / kMinIndexEntryBytes));
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        if (entries.size() == header.record_count) return make_error("the index block holds more entries than it says");
        auto entry = decode_index_entry(bytes, offset);
        if (!entry) return make_error("index entry " + std::to_string(entries.size()) + ": " + entry.error());
        entries.push_back(*entry);
    }
    if (entries.size() != header.record_count) return make_error("the index block holds fewer entries than it says");
    return entries;
}

}  // namespace ladderscope
