#pragma once
// The ladder's price step: exact levels (the book's own, the default) or
// buckets of a fixed number of cents, and the step's names in commands,
// settings and payloads. Steps are whole numbers of level keys (0.0001), so
// bucket edges never drift the way sums of decimal fractions do.
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace ladderscope {

enum class PriceGrouping : std::uint8_t {
    exact = 0,    // "exact": one level per price
    cent = 1,     // "0.01"
    nickel = 2,   // "0.05"
    dime = 3,     // "0.10"
    quarter = 4,  // "0.25"
    half = 5,     // "0.50"
    dollar = 6,   // "1.00"
};

inline constexpr PriceGrouping DEFAULT_PRICE_GROUPING = PriceGrouping::exact;

struct PriceGroupingName {
    PriceGrouping grouping;
    std::string_view name;
    std::int64_t step_keys;  // bucket width in level keys; 0 for exact
};

inline constexpr PriceGroupingName PRICE_GROUPINGS[] = {
    {PriceGrouping::exact, "exact", 0},       {PriceGrouping::cent, "0.01", 100},
    {PriceGrouping::nickel, "0.05", 500},     {PriceGrouping::dime, "0.10", 1000},
    {PriceGrouping::quarter, "0.25", 2500},   {PriceGrouping::half, "0.50", 5000},
    {PriceGrouping::dollar, "1.00", 10000},
};

constexpr std::string_view price_grouping_name(PriceGrouping grouping) noexcept {
    for (const auto& g : PRICE_GROUPINGS) {
        if (g.grouping == grouping) return g.name;
    }
    return "exact";
}

constexpr std::int64_t price_grouping_step(PriceGrouping grouping) noexcept {
    for (const auto& g : PRICE_GROUPINGS) {
        if (g.grouping == grouping) return g.step_keys;
    }
    return 0;
}

// The step a name stands for; nothing for any other text (exact match).
constexpr std::optional<PriceGrouping> price_grouping_named(std::string_view name) noexcept {
    for (const auto& g : PRICE_GROUPINGS) {
        if (g.name == name) return g.grouping;
    }
    return std::nullopt;
}

// The bucket of a level key on a side, `step` keys wide (step > 0): bids
// round down and asks round up, so that in an uncrossed book no bid bucket
// lies above an ask bucket. A bucket edge beyond the key range stays at the key.
constexpr std::int64_t bucket_key(std::int64_t key, std::int64_t step, bool bid) noexcept {
    const std::int64_t r = key % step;
    const std::int64_t toward_zero = key - r;  // never beyond the key
    if (bid && r < 0) {
        return toward_zero < std::numeric_limits<std::int64_t>::min() + step ? key : toward_zero - step;
    }
    if (!bid && r > 0) {
        return toward_zero > std::numeric_limits<std::int64_t>::max() - step ? key : toward_zero + step;
    }
    return toward_zero;
}

}  // namespace ladderscope
