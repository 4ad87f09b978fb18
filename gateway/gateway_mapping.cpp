/*
 * Turns decoded gateway messages into feed records with functions that share no state. Depth rows
 * and trades are converted field by field, their floating-point sizes cut to whole numbers. Volume
 * and VWAP arrive in two different ticks, so each volume_of fills one half of a VolumeRecord,
 * leaves 0.0 in the other, and returns nothing for a tick of another type.
 */
#include "gateway/gateway_mapping.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace ladderscope {

std::int64_t truncate_size(double size) {
    // NaN compares false with both limits below, so without this test it would reach the cast,
    // which is undefined for it.
    if (std::isnan(size)) return 0;
    // 2^63 is exactly representable; anything at or above it saturates.
    constexpr double kLimit = 9223372036854775808.0;
    if (size >= kLimit) return std::numeric_limits<std::int64_t>::max();
    if (size <= -kLimit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::trunc(size));
}

DepthOperation map_depth_row(const tws::DepthRow& row) {
    DepthOperation op;
    op.market_maker = row.level2 ? row.market_maker : std::string();
    op.price = row.price;
    op.size = truncate_size(row.size);
    op.position = row.position;
    op.side = row.side == 1 ? Side::bid : Side::ask;
    op.operation = row.operation == 0 ? DepthAction::insert : row.operation == 2 ? DepthAction::remove
                                                                                 : DepthAction::update;
    return op;
}

std::string utc_time_of_day(std::int64_t seconds) {
    constexpr std::int64_t kDay = 86400;
    std::int64_t of_day = seconds % kDay;
    // The remainder keeps the sign of the dividend: -1 % 86400 is -1, which becomes 86399 and
    // prints as 23:59:59.
    if (of_day < 0) of_day += kDay;  // before 1970: still a time of that day
    return fmt::format("{:02}:{:02}:{:02}", of_day / 3600, (of_day / 60) % 60, of_day % 60);
}

TradeRecord map_trade(const tws::TickByTickLast& trade) {
    TradeRecord record;
    record.time = utc_time_of_day(trade.time);
    record.price = trade.price;
    record.size = truncate_size(trade.size);
    record.exchange = trade.exchange;
    return record;
}

std::optional<double> rt_volume_vwap(std::string_view text) {
    std::string_view rest = text;
    // Each pass drops one field and its semicolon: "1;2;3;4;5.5;true" is down to "5.5;true" after
    // four.
    for (int field = 0; field < 4; ++field) {
        const auto semi = rest.find(';');
        if (semi == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(semi + 1);
    }
    // When the fifth field is the last, find gives npos and substr takes all that remains.
    const std::string_view fifth = rest.substr(0, rest.find(';'));
    if (fifth.empty()) return std::nullopt;
    double value = 0.0;
    const char* first = fifth.data();
    const char* last = first + fifth.size();
    const auto [ptr, ec] = std::from_chars(first, last, value);
    // from_chars stops at the first character it cannot use, so "5.5x" yields 5.5 with ptr short
    // of last and is rejected.
    if (ec != std::errc{} || ptr != last) return std::nullopt;
    return value;
}

std::optional<VolumeRecord> volume_of(const tws::TickSize& tick) {
    if (tick.tick_type != kVolumeTick) return std::nullopt;
    // A size the gateway left empty reads as NaN: no new total.
    return VolumeRecord{std::isnan(tick.size) ? 0.0 : tick.size, 0.0};
}

std::optional<VolumeRecord> volume_of(const tws::TickString& tick) {
    if (tick.tick_type != kRtVolumeTick) return std::nullopt;
    auto vwap = rt_volume_vwap(tick.value);
    if (!vwap) return std::nullopt;
    return VolumeRecord{0.0, *vwap};
}

}  // namespace ladderscope
