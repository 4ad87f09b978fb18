#include "record/recording_file.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "record/crc32c.hpp"
#include "record/record_codec.hpp"

namespace ladderscope {
namespace {

template <class T>
void put(std::uint8_t* at, T value) {
    auto u = static_cast<std::make_unsigned_t<T>>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        at[i] = static_cast<std::uint8_t>(u & 0xffu);
        u = static_cast<decltype(u)>(u >> 8);
    }
}

template <class T>
T get(const std::uint8_t* at) {
    std::make_unsigned_t<T> u = 0;
    for (std::size_t i = sizeof(T); i-- > 0;) u = static_cast<decltype(u)>((u << 8) | at[i]);
    return static_cast<T>(u);
}

template <std::size_t N>
bool starts_with(const std::uint8_t* bytes, const std::array<std::uint8_t, N>& magic) {
    return std::equal(magic.begin(), magic.end(), bytes);
}

}  // namespace

std::vector<std::uint8_t> encode_file_start(const RecordingHeader& header) {
    std::vector<std::uint8_t> out(kFileStartSize);
    append_record(out, header);
    const auto record = std::span(out).subspan(kFileStartSize);
    std::copy(kFileMagic.begin(), kFileMagic.end(), out.begin());
    put<std::uint32_t>(&out[8], header.format_version);
    put<std::uint32_t>(&out[12], static_cast<std::uint32_t>(record.size()));
    put<std::uint32_t>(&out[16], crc32c(record));
    return out;
}

Expected<FileStart> parse_file_start(std::span<const std::uint8_t, kFileStartSize> bytes) {
    if (!starts_with(bytes.data(), kFileMagic)) {
        return make_error("not a recording: the file does not start with a recording's signature");
    }
    FileStart start;
    start.format_version = get<std::uint32_t>(&bytes[8]);
    start.header_length = get<std::uint32_t>(&bytes[12]);
    start.header_crc = get<std::uint32_t>(&bytes[16]);
    if (start.format_version < kOldestRecordingFormatVersion || start.format_version > kRecordingFormatVersion) {
        return make_error("the recording has format version " + std::to_string(start.format_version) +
                          ", which this version of Ladderscope cannot read (it reads versions " +
                          std::to_string(kOldestRecordingFormatVersion) + " to " +
                          std::to_string(kRecordingFormatVersion) + ")");
    }
    if (start.header_length == 0 || start.header_length > kMaxHeaderRecordBytes) {
        return make_error("the recording's header is damaged: it claims " + std::to_string(start.header_length) +
                          " bytes");
    }
    return start;
}

Expected<RecordingHeader> parse_header_record(const FileStart& start, std::span<const std::uint8_t> bytes) {
    if (bytes.size() < start.header_length) return make_error("the recording ends inside its header");
    bytes = bytes.first(start.header_length);
    if (crc32c(bytes) != start.header_crc) return make_error("the recording's header is damaged (bad checksum)");
    std::size_t offset = 0;
    auto record = decode_record(bytes, offset);
    if (!record) return make_error("the recording's header is damaged: " + record.error());
    auto* header = std::get_if<RecordingHeader>(&*record);
    if (!header) return make_error("the recording's header is damaged: it holds a record of another kind");
    if (offset != bytes.size()) return make_error("the recording's header is damaged: bytes follow its record");
    if (header->format_version != start.format_version) {
        return make_error("the recording's header is damaged: it names format version " +
                          std::to_string(header->format_version) + " after version " +
                          std::to_string(start.format_version));
    }
    return std::move(*header);
}

std::array<std::uint8_t, kBlockHeaderSize> encode_block_header(const BlockHeader& h) {
    std::array<std::uint8_t, kBlockHeaderSize> out{};
    std::copy(kBlockMagic.begin(), kBlockMagic.end(), out.begin());
    out[4] = static_cast<std::uint8_t>(h.kind);
    put<std::uint32_t>(&out[8], h.uncompressed_length);
    put<std::uint32_t>(&out[12], h.compressed_length);
    put<std::uint32_t>(&out[16], h.record_count);
    put<std::int64_t>(&out[20], h.first_t_ns);
    put<std::int64_t>(&out[28], h.last_t_ns);
    put<std::uint32_t>(&out[36], h.payload_crc);
    put<std::uint32_t>(&out[40], crc32c(std::span(out).first(40)));
    return out;
}

Expected<BlockHeader> parse_block_header(std::span<const std::uint8_t, kBlockHeaderSize> bytes) {
    if (!starts_with(bytes.data(), kBlockMagic)) return make_error("no block marker");
    if (get<std::uint32_t>(&bytes[40]) != crc32c(bytes.first(40))) return make_error("bad block header checksum");
    BlockHeader h;
    const std::uint8_t kind = bytes[4];
    if (kind < static_cast<std::uint8_t>(BlockKind::data) || kind > static_cast<std::uint8_t>(BlockKind::index)) {
        return make_error("unknown block kind " + std::to_string(kind));
    }
    if (bytes[5] != 0 || bytes[6] != 0 || bytes[7] != 0) return make_error("reserved block header bytes are set");
    h.kind = static_cast<BlockKind>(kind);
    h.uncompressed_length = get<std::uint32_t>(&bytes[8]);
    h.compressed_length = get<std::uint32_t>(&bytes[12]);
    h.record_count = get<std::uint32_t>(&bytes[16]);
    h.first_t_ns = get<std::int64_t>(&bytes[20]);
    h.last_t_ns = get<std::int64_t>(&bytes[28]);
    h.payload_crc = get<std::uint32_t>(&bytes[36]);
    if (h.uncompressed_length > kMaxBlockBytes || h.compressed_length > kMaxCompressedBytes) {
        return make_error("block length over the cap (" + std::to_string(h.uncompressed_length) + " bytes, " +
                          std::to_string(h.compressed_length) + " compressed)");
    }
    // Every record takes a few bytes, so a count beyond the length is damage.
    if (h.record_count == 0 || h.record_count > h.uncompressed_length || h.compressed_length == 0) {
        return make_error("block of " + std::to_string(h.record_count) + " records in " +
                          std::to_string(h.uncompressed_length) + " bytes");
    }
    if (h.kind == BlockKind::keyframe && h.record_count != 1) return make_error("keyframe block of several records");
    return h;
}

std::array<std::uint8_t, kTrailerSize> encode_trailer(const Trailer& t) {
    std::array<std::uint8_t, kTrailerSize> out{};
    put<std::uint64_t>(&out[0], t.index_offset);
    put<std::uint64_t>(&out[8], t.entry_count);
    put<std::uint32_t>(&out[16], t.index_blocks);
    put<std::uint32_t>(&out[20], crc32c(std::span(out).first(20)));
    std::copy(kTrailerMagic.begin(), kTrailerMagic.end(), out.begin() + 24);
    return out;
}

Expected<Trailer> parse_trailer(std::span<const std::uint8_t, kTrailerSize> bytes) {
    if (!starts_with(bytes.data() + 24, kTrailerMagic)) return make_error("no index trailer");
    if (get<std::uint32_t>(&bytes[20]) != crc32c(bytes.first(20))) return make_error("bad trailer checksum");
    Trailer t;
    t.index_offset = get<std::uint64_t>(&bytes[0]);
    t.entry_count = get<std::uint64_t>(&bytes[8]);
    t.index_blocks = get<std::uint32_t>(&bytes[16]);
    return t;
}

}  // namespace ladderscope
