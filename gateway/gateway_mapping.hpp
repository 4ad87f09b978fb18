#pragma once
// How the gateway's messages become the feed records every transport sends.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "book/order_book.hpp"
#include "contract/feed_records.hpp"
#include "gateway/tws_messages.hpp"

namespace ladderscope {

// Tick types of the market-data stream that carry volume.
inline constexpr int kVolumeTick = 8;
inline constexpr int kRtVolumeTick = 48;

// A gateway size (a floating-point number) truncated toward zero,
// saturating at the 64-bit limits; not-a-number gives 0.
std::int64_t truncate_size(double size);

// Side 1 is the bid, anything else the ask; operation 0 inserts, 2 deletes,
// and 1 or any other value updates. Level-1 rows have no market maker.
DepthOperation map_depth_row(const tws::DepthRow& row);

// "hh:mm:ss" of a time in seconds since the Unix epoch, in UTC.
std::string utc_time_of_day(std::int64_t seconds);

TradeRecord map_trade(const tws::TickByTickLast& trade);

// The VWAP of an RT Volume text (price;size;time;total volume;VWAP;single),
// when it has a fifth field that is a plain decimal number.
std::optional<double> rt_volume_vwap(std::string_view text);

// The volume record a Volume tick gives (total volume, no VWAP).
std::optional<VolumeRecord> volume_of(const tws::TickSize& tick);
// The volume record an RT Volume tick gives (VWAP, no total volume).
std::optional<VolumeRecord> volume_of(const tws::TickString& tick);

}  // namespace ladderscope
