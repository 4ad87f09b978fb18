#include "record/block_locator.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "record/block_codec.hpp"

namespace ladderscope {
namespace {

// The smallest a block can be: its header and one byte of payload.
constexpr std::uint64_t kMinBlockSize = kBlockHeaderSize + 1;
// How much the marker search reads at a time.
constexpr std::size_t kSearchChunk = 64 * 1024;

Expected<BlockHeader> header_at(ByteSource& source, std::uint64_t offset) {
    std::array<std::uint8_t, kBlockHeaderSize> bytes;
    if (!source.read(offset, bytes)) return make_error("cut short");
    return parse_block_header(bytes);
}

std::uint64_t end_of(std::uint64_t offset, const BlockHeader& h) {
    return offset + kBlockHeaderSize + h.compressed_length;
}

// The next offset from `from` where a whole block (sound header, payload
// inside `end`) starts.
std::optional<std::uint64_t> next_block(ByteSource& source, std::uint64_t from, std::uint64_t end) {
    std::vector<std::uint8_t> chunk;
    while (from + kBlockHeaderSize <= end) {
        const std::uint64_t n = std::min<std::uint64_t>(kSearchChunk + kBlockMagic.size() - 1, end - from);
        chunk.resize(n);
        if (!source.read(from, chunk)) return std::nullopt;
        auto it = chunk.begin();
        while ((it = std::search(it, chunk.end(), kBlockMagic.begin(), kBlockMagic.end())) != chunk.end()) {
            const std::uint64_t at = from + static_cast<std::uint64_t>(it - chunk.begin());
            if (auto h = header_at(source, at); h && end_of(at, *h) <= end) return at;
            ++it;
        }
        if (n < kSearchChunk + kBlockMagic.size() - 1) break;
        from += kSearchChunk;  // the overlap catches a marker across the seam
    }
    return std::nullopt;
}

std::string bytes_text(std::uint64_t n) { return n == 1 ? "1 byte" : std::to_string(n) + " bytes"; }

enum class IndexState : std::uint8_t { sound, absent, damaged };

struct IndexRead {
    IndexState state = IndexState::absent;
    std::string why;  // when damaged
    std::vector<BlockEntry> entries;
    // When damaged, where the blocks end: at the index when the trailer can
    // say where that starts, else at the trailer.
    std::uint64_t blocks_end = 0;
};

IndexRead read_index(ByteSource& source, std::uint64_t first_block, ZstdDecompressor& zstd) {
    const std::uint64_t size = source.size();
    if (size < first_block + kTrailerSize) return {};
    const std::uint64_t trailer_at = size - kTrailerSize;
    std::uint64_t blocks_end = trailer_at;
    auto damaged = [&](std::string why) { return IndexRead{IndexState::damaged, std::move(why), {}, blocks_end}; };
    std::array<std::uint8_t, kTrailerSize> bytes;
    if (!source.read(trailer_at, bytes)) return damaged("the trailer cannot be read");
    if (!std::equal(kTrailerMagic.begin(), kTrailerMagic.end(), bytes.begin() + 24)) return {};
    auto trailer = parse_trailer(bytes);
    if (!trailer) return damaged(trailer.error());
    const Trailer& t = *trailer;
    if (t.index_offset < first_block || t.index_offset > trailer_at) return damaged("the trailer points outside the file");
    blocks_end = t.index_offset;
    if (t.entry_count > (t.index_offset - first_block) / kMinBlockSize ||
        t.index_blocks > (trailer_at - t.index_offset) / kMinBlockSize) {
        return damaged("the trailer's counts do not fit the file");
    }

    IndexRead out{IndexState::sound, {}, {}, blocks_end};
    out.entries.reserve(t.entry_count);
    std::uint64_t at = t.index_offset;
    std::vector<std::uint8_t> payload;
    for (std::uint32_t i = 0; i < t.index_blocks; ++i) {
        auto h = header_at(source, at);
        if (!h) return damaged("index block at offset " + std::to_string(at) + ": " + h.error());
        if (h->kind != BlockKind::index || end_of(at, *h) > trailer_at) {
            return damaged("no index block at offset " + std::to_string(at));
        }
        payload.resize(h->compressed_length);
        if (!source.read(at + kBlockHeaderSize, payload)) return damaged("the index cannot be read");
        auto entries = decode_index_entries(*h, payload, zstd);
        if (!entries) return damaged("index block at offset " + std::to_string(at) + ": " + entries.error());
        if (entries->size() > t.entry_count - out.entries.size()) return damaged("the index holds more entries than the trailer says");
        out.entries.insert(out.entries.end(), entries->begin(), entries->end());
        at = end_of(at, *h);
    }
    if (at != trailer_at || out.entries.size() != t.entry_count) return damaged("the index does not end at the trailer");

    // The entries must tile the blocks: a block left out, or an entry that
    // points inside a block, would lose records without a word.
    // A block whose own header is damaged says nothing of where it ends: the
    // next entry only has to come after it (the block is reported when read).
    std::uint64_t next = first_block;
    bool next_known = true;
    for (const auto& e : out.entries) {
        if (e.offset < next || e.record_count == 0) return damaged("the index lists blocks out of order");
        if (next_known && e.offset != next) {
            return damaged("the index leaves out the bytes at offset " + std::to_string(next));
        }
        auto h = header_at(source, e.offset);
        if (!h) {
            next = e.offset + kMinBlockSize;
            next_known = false;
            continue;
        }
        if (h->kind != e.kind || h->record_count != e.record_count || h->first_t_ns != e.first_t_ns ||
            h->last_t_ns != e.last_t_ns) {
            return damaged("the index entry at offset " + std::to_string(e.offset) + " does not match its block");
        }
        next = end_of(e.offset, *h);
        next_known = true;
    }
    if (next > t.index_offset) return damaged("the index lists a block inside the index");
    if (next_known && next != t.index_offset) {
        return damaged("the index leaves out the bytes at offset " + std::to_string(next));
    }
    return out;
}

// Walks the blocks from `first_block` up to `end`. Bytes left over from
// `quiet_tail` on (a damaged index, already reported) are not reported again.
void scan(ByteSource& source, std::uint64_t first_block, std::uint64_t end, std::uint64_t quiet_tail, BlockMap& map) {
    std::uint64_t at = first_block;
    while (end - at >= kBlockHeaderSize) {
        auto h = header_at(source, at);
        if (h) {
            if (end_of(at, *h) > end) break;  // the last block, cut
            if (h->kind != BlockKind::index) {
                map.blocks.push_back(BlockEntry{at, h->kind, h->record_count, h->first_t_ns, h->last_t_ns});
            }
            at = end_of(at, *h);
            continue;
        }
        const auto next = next_block(source, at + 1, end);
        if (!next) break;
        map.warnings.add(WarningKind::damaged_block, at,
                         "damaged data at offset " + std::to_string(at) + " (" + h.error() + "): " +
                             bytes_text(*next - at) + " skipped, up to the next block at offset " +
                             std::to_string(*next));
        at = *next;
    }
    if (at < end && at < quiet_tail) {
        map.warnings.add(WarningKind::ends_early, at,
                         "the recording ends early: " + bytes_text(end - at) +
                             " after the last whole block (from offset " + std::to_string(at) + ") were left out");
    }
}

}  // namespace

BlockMap locate_blocks(ByteSource& source, std::uint64_t first_block, ZstdDecompressor& zstd) {
    BlockMap map;
    const std::uint64_t size = source.size();
    if (size < first_block) return map;
    IndexRead index = read_index(source, first_block, zstd);
    if (index.state == IndexState::sound) {
        map.blocks = std::move(index.entries);
        map.from_index = true;
        return map;
    }
    std::uint64_t end = size;
    std::uint64_t quiet_tail = size;
    if (index.state == IndexState::damaged) {
        // The trailer is there (its marker is): leave it out of the walk, and
        // do not report the damaged index a second time as a cut end.
        end = size - kTrailerSize;
        quiet_tail = index.blocks_end;
        map.warnings.add(WarningKind::damaged_index, quiet_tail,
                         "the recording's index is damaged (" + index.why +
                             "); its blocks were found by reading it through");
    }
    scan(source, first_block, end, quiet_tail, map);
    if (index.state == IndexState::absent) {
        map.warnings.add(WarningKind::not_closed, size,
                         "the recording was not closed (it has no index); its blocks were found by "
                         "reading it through");
    }
    return map;
}

}  // namespace ladderscope
