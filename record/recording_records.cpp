#include "record/recording_records.hpp"

#include <cstddef>
#include <type_traits>

namespace ladderscope {

// The variant's alternatives are listed in the order of their tags.
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(RecordKind::health), Record>,
                             RecordedHealth>);
static_assert(std::variant_size_v<Record> == static_cast<std::size_t>(RecordKind::tick) + 1);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(RecordKind::tick), Record>,
                             RecordedTick>);

RecordKind kind_of(const Record& record) noexcept { return static_cast<RecordKind>(record.index()); }

std::int64_t time_of(const Record& record) noexcept {
    return std::visit([](const auto& r) { return r.t_ns; }, record);
}

const char* record_kind_name(RecordKind kind) noexcept {
    switch (kind) {
        case RecordKind::header: return "header";
        case RecordKind::depth: return "depth";
        case RecordKind::trade: return "trade";
        case RecordKind::volume: return "volume";
        case RecordKind::company: return "company";
        case RecordKind::depth_status: return "depth status";
        case RecordKind::luld: return "LULD";
        case RecordKind::health: return "feed health";
        case RecordKind::keyframe: return "keyframe";
        case RecordKind::tick: return "depth tick";
    }
    return "unknown";
}

}  // namespace ladderscope
