#pragma once
// What a reader noticed about a recording that it could read around: a cut
// end, a missing or damaged index, a damaged block. The kind is for code; the
// text, which names the offset, is for people.
#include <cstdint>
#include <string>

namespace ladderscope {

enum class WarningKind : std::uint8_t {
    ends_early,     // bytes after the last whole block (a cut file) were left out
    not_closed,     // no index: the recording was not closed, its blocks were found by a scan
    damaged_index,  // the index or the trailer is damaged: the blocks were found by a scan
    damaged_block,  // a block, or bytes where a block should be, did not check out and were skipped
};

struct RecordingWarning {
    WarningKind kind = WarningKind::damaged_block;
    std::uint64_t offset = 0;  // where in the file
    std::string text;
};

}  // namespace ladderscope
