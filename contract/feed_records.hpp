#pragma once
// The records a transport hands to the forwarders, and the six channels of a
// feed session that carry them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include <boost/asio/any_io_executor.hpp>

#include "async/channel.hpp"
#include "book/order_book.hpp"

namespace ladderscope {

struct TradeRecord {
    std::string time;  // display text, passed on unchanged
    double price = 0.0;
    std::int64_t size = 0;
    std::string exchange;
    friend bool operator==(const TradeRecord&, const TradeRecord&) = default;
};

// 0 in a field means the source has no new value for it.
struct VolumeRecord {
    double total_volume = 0.0;
    double vwap = 0.0;
    friend bool operator==(const VolumeRecord&, const VolumeRecord&) = default;
};

struct CompanyInfo {
    std::string long_name;
    std::string industry;
    std::string category;
    friend bool operator==(const CompanyInfo&, const CompanyInfo&) = default;
};

struct LuldBand {
    double limit_up = 0.0;
    double limit_down = 0.0;
    friend bool operator==(const LuldBand&, const LuldBand&) = default;
};

// An absent CompanyInfo means "no details found" and ends the company forwarder.
using CompanyMessage = std::optional<CompanyInfo>;

namespace channel_capacity {
inline constexpr std::size_t depth = 1000;
inline constexpr std::size_t trade = 1000;
inline constexpr std::size_t volume = 200;
inline constexpr std::size_t company = 4;
inline constexpr std::size_t depth_status = 16;
inline constexpr std::size_t luld = 50;
}  // namespace channel_capacity

// Sending sides, owned by the transport.
struct FeedSenders {
    Sender<DepthOperation> depth;
    Sender<TradeRecord> trade;
    Sender<VolumeRecord> volume;
    Sender<CompanyMessage> company;
    Sender<std::string> depth_status;
    Sender<LuldBand> luld;
};

// Receiving sides, owned by the forwarders.
struct FeedReceivers {
    Receiver<DepthOperation> depth;
    Receiver<TradeRecord> trade;
    Receiver<VolumeRecord> volume;
    Receiver<CompanyMessage> company;
    Receiver<std::string> depth_status;
    Receiver<LuldBand> luld;
};

struct FeedChannels {
    FeedSenders senders;
    FeedReceivers receivers;
};

// The six channels of one feed session, with their fixed capacities.
FeedChannels make_feed_channels(const boost::asio::any_io_executor& executor);

}  // namespace ladderscope
