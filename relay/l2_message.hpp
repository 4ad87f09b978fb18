#pragma once
// The relay's data message: a flat MessagePack map with "seq", "type" and the
// fields of one of seven kinds of body.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ladderscope {

struct SnapshotEntry {
    std::int32_t position = 0;
    std::string side;
    double price = 0.0;
    std::int64_t size = 0;
    std::string exchange;  // empty when absent
    friend bool operator==(const SnapshotEntry&, const SnapshotEntry&) = default;
};

namespace l2 {

struct Depth {
    std::string symbol;
    std::int32_t position = 0;
    std::int32_t operation = 0;
    std::string side;
    double price = 0.0;
    std::int64_t size = 0;
    std::string exchange;  // empty when absent
    friend bool operator==(const Depth&, const Depth&) = default;
};

struct Trade {
    std::string symbol;
    std::string time;
    double price = 0.0;
    std::int64_t size = 0;
    std::string exchange;  // empty when absent
    friend bool operator==(const Trade&, const Trade&) = default;
};

struct RtVolume {
    std::string symbol;
    double total_volume = 0.0;
    double vwap = 0.0;
    friend bool operator==(const RtVolume&, const RtVolume&) = default;
};

struct ContractInfo {
    std::string symbol;
    std::string long_name;
    std::string industry;
    std::string category;
    friend bool operator==(const ContractInfo&, const ContractInfo&) = default;
};

struct Snapshot {
    std::string symbol;
    std::vector<SnapshotEntry> bids;
    std::vector<SnapshotEntry> asks;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

struct DepthStatus {
    std::string symbol;
    std::string message;
    friend bool operator==(const DepthStatus&, const DepthStatus&) = default;
};

struct Luld {
    std::string symbol;
    double limit_up = 0.0;
    double limit_down = 0.0;
    std::optional<std::string> indicator;
    friend bool operator==(const Luld&, const Luld&) = default;
};

}  // namespace l2

// The body; the variant index is the kind's index on the wire (0-6).
using L2Message = std::variant<l2::Depth, l2::Trade, l2::RtVolume, l2::ContractInfo, l2::Snapshot,
                               l2::DepthStatus, l2::Luld>;

// The kind names, in index order.
inline constexpr std::string_view kL2KindNames[] = {"depth",    "trade",        "rt_volume", "contract_info",
                                                    "snapshot", "depth_status", "luld"};

struct L2Envelope {
    std::uint64_t seq = 0;
    L2Message message;
    friend bool operator==(const L2Envelope&, const L2Envelope&) = default;
};

}  // namespace ladderscope
