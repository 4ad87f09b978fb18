#pragma once
// Finding the blocks of a recording: through the index that a clean close
// leaves at the end when the trailer and the index check out, or else by
// walking the file block by block from the first, stepping over damage to
// the next block marker and stopping at the last whole block.
#include <cstdint>
#include <vector>

#include "record/byte_source.hpp"
#include "record/recording_file.hpp"
#include "record/recording_warning.hpp"
#include "record/zstd_frame.hpp"

namespace ladderscope {

struct BlockMap {
    std::vector<BlockEntry> blocks;  // data and keyframe blocks, in file order
    bool from_index = false;
    RecordingWarnings warnings;
};

// `first_block` is the offset just after the header record. Reads only block
// headers and the index, never a data block's payload: damage inside a block
// shows when the block is read. The index is taken only when its entries
// cover the blocks exactly: each names a sound block header that matches it,
// and each block starts where the one before it ends, from the first block
// to the index; anything else is a damaged index, and a scan finds the
// blocks.
BlockMap locate_blocks(ByteSource& source, std::uint64_t first_block, ZstdDecompressor& zstd);

}  // namespace ladderscope
