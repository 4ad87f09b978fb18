#pragma once
// What a reader noticed about a recording that it could read around: a cut
// end, a missing or damaged index, a damaged block. The kind is for code; the
// text, which names the offset, is for people.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ladderscope {

enum class WarningKind : std::uint8_t {
    ends_early,     // bytes after the last whole block (a cut file) were left out
    not_closed,     // no index: the recording was not closed, its blocks were found by a scan
    damaged_index,  // the index or the trailer is damaged: the blocks were found by a scan
    damaged_block,  // a block, or bytes where a block should be, did not check out and were skipped
    more_damage,    // the count of damaged blocks beyond the first few, which are not told one by one
};

struct RecordingWarning {
    WarningKind kind = WarningKind::damaged_block;
    std::uint64_t offset = 0;  // where in the file (more_damage: the last such place)
    std::string text;
};

// Damaged blocks told one by one; the rest are counted in one warning.
inline constexpr std::size_t kDamageToldOneByOne = 5;

// The warnings of one recording, bounded however damaged it is: the first
// kDamageToldOneByOne damaged blocks each have their warning, the others are
// counted in one more_damage warning, kept up to date in place.
class RecordingWarnings {
public:
    void add(WarningKind kind, std::uint64_t offset, std::string text);

    const std::vector<RecordingWarning>& all() const noexcept { return warnings_; }
    // Damaged blocks counted but not told one by one.
    std::uint64_t untold() const noexcept { return untold_; }

private:
    std::vector<RecordingWarning> warnings_;
    std::size_t told_ = 0;
    std::uint64_t untold_ = 0;
    std::size_t summary_ = 0;  // where the more_damage warning is, once there is one
};

}  // namespace ladderscope
