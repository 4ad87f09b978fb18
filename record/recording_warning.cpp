#include "record/recording_warning.hpp"

#include <utility>

namespace ladderscope {

void RecordingWarnings::add(WarningKind kind, std::uint64_t offset, std::string text) {
    if (kind != WarningKind::damaged_block || told_ < kDamageToldOneByOne) {
        if (kind == WarningKind::damaged_block) ++told_;
        warnings_.push_back({kind, offset, std::move(text)});
        return;
    }
    if (untold_++ == 0) {
        summary_ = warnings_.size();
        warnings_.push_back({WarningKind::more_damage, offset, {}});
    }
    RecordingWarning& summary = warnings_[summary_];
    summary.offset = offset;
    summary.text = std::to_string(untold_) + (untold_ == 1 ? " more damaged block was" : " more damaged blocks were") +
                   " skipped (the last at offset " + std::to_string(offset) + "); only the first " +
                   std::to_string(kDamageToldOneByOne) + " are told one by one";
}

}  // namespace ladderscope
