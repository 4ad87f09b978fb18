#pragma once
// The keys of relay envelopes and snapshot entries, as the decoder sees them:
// one bit per known key (for the repeated-key check and the required-field
// check), which keys each kind reads, and a set for the keys nobody knows.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_set>

namespace ladderscope::envelope {

// Every key known to any kind.
enum Field : std::uint8_t {
    kSeq, kType, kSymbol, kPosition, kOperation, kSide, kPrice, kSize, kExchange, kTime, kTotalVolume,
    kVwap, kLongName, kIndustry, kCategory, kBids, kAsks, kMessage, kLimitUp, kLimitDown, kIndicator,
    kFieldCount
};

inline constexpr const char* kFieldNames[kFieldCount] = {
    "seq",      "type",     "symbol",   "position", "operation",    "side",      "price",
    "size",     "exchange", "time",     "total_volume", "vwap",      "long_name", "industry",
    "category", "bids",     "asks",     "message",  "limit_up",     "limit_down", "indicator"};

inline constexpr int kUnknownField = -1;

constexpr std::uint32_t bit(int field) noexcept { return std::uint32_t{1} << field; }

// The lowest field of a non-empty mask.
inline Field first_field(std::uint32_t mask) noexcept { return static_cast<Field>(std::countr_zero(mask)); }

// Body keys each kind reads, indexed like L2Message.
inline constexpr std::uint32_t kKindFields[] = {
    bit(kSymbol) | bit(kPosition) | bit(kOperation) | bit(kSide) | bit(kPrice) | bit(kSize) | bit(kExchange),
    bit(kSymbol) | bit(kTime) | bit(kPrice) | bit(kSize) | bit(kExchange),
    bit(kSymbol) | bit(kTotalVolume) | bit(kVwap),
    bit(kSymbol) | bit(kLongName) | bit(kIndustry) | bit(kCategory),
    bit(kSymbol) | bit(kBids) | bit(kAsks),
    bit(kSymbol) | bit(kMessage),
    bit(kSymbol) | bit(kLimitUp) | bit(kLimitDown) | bit(kIndicator),
};

// Of those, the ones a message cannot do without ("exchange" defaults to
// empty, "indicator" to absent).
inline constexpr std::uint32_t kKindRequired[] = {
    kKindFields[0] & ~bit(kExchange), kKindFields[1] & ~bit(kExchange), kKindFields[2], kKindFields[3],
    kKindFields[4], kKindFields[5], kKindFields[6] & ~bit(kIndicator),
};

inline constexpr std::uint32_t kEntryFields = bit(kPosition) | bit(kSide) | bit(kPrice) | bit(kSize) | bit(kExchange);
inline constexpr std::uint32_t kEntryRequired = kEntryFields & ~bit(kExchange);

namespace detail {

static_assert(std::endian::native == std::endian::little, "key words are compared as little-endian loads");

// Up to eight bytes of a key as one little-endian word, so that a key
// compares against a name in one integer comparison.
constexpr std::uint64_t word(std::string_view name) noexcept {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < name.size() && i < 8; ++i) {
        v |= std::uint64_t{static_cast<unsigned char>(name[i])} << (8 * i);
    }
    return v;
}

template <std::size_t N>
inline std::uint64_t load(const char* p) noexcept {
    static_assert(N <= 8);
    std::uint64_t v = 0;
    std::memcpy(&v, p, N);
    return v;
}

}  // namespace detail

// The field a key names, or kUnknownField. Runs for every key of every
// message, hence the word comparisons.
inline int field_of(std::string_view k) noexcept {
    using detail::load;
    using detail::word;
    const char* p = k.data();
    switch (k.size()) {
        case 3: return load<3>(p) == word("seq") ? kSeq : kUnknownField;
        case 4: {
            const auto v = load<4>(p);
            if (v == word("type")) return kType;
            if (v == word("side")) return kSide;
            if (v == word("size")) return kSize;
            if (v == word("time")) return kTime;
            if (v == word("vwap")) return kVwap;
            if (v == word("bids")) return kBids;
            if (v == word("asks")) return kAsks;
            return kUnknownField;
        }
        case 5: return load<5>(p) == word("price") ? kPrice : kUnknownField;
        case 6: return load<6>(p) == word("symbol") ? kSymbol : kUnknownField;
        case 7: return load<7>(p) == word("message") ? kMessage : kUnknownField;
        case 8: {
            const auto v = load<8>(p);
            if (v == word("position")) return kPosition;
            if (v == word("exchange")) return kExchange;
            if (v == word("industry")) return kIndustry;
            if (v == word("category")) return kCategory;
            if (v == word("limit_up")) return kLimitUp;
            return kUnknownField;
        }
        case 9: {
            const auto v = load<8>(p);
            const char last = p[8];
            if (v == word("operatio") && last == 'n') return kOperation;
            if (v == word("long_nam") && last == 'e') return kLongName;
            if (v == word("indicato") && last == 'r') return kIndicator;
            return kUnknownField;
        }
        case 10:
            return load<8>(p) == word("limit_do") && load<2>(p + 8) == word("wn") ? kLimitDown : kUnknownField;
        case 12:
            return load<8>(p) == word("total_vo") && load<4>(p + 8) == word("lume") ? kTotalVolume : kUnknownField;
        default: return kUnknownField;
    }
}

// Keys outside the known set, remembered only to reject a repetition. Few
// maps have any, so the first handful live inline (left uninitialised until
// used: this sits on the path of every message).
class OtherKeys {
public:
    // False when `key` was already inserted.
    bool insert(std::string_view key) {
        for (std::size_t i = 0; i < count_; ++i) {
            if (std::string_view(data_[i], size_[i]) == key) return false;
        }
        if (many_) return many_->insert(key).second;
        if (count_ < kInline) {
            data_[count_] = key.data();
            size_[count_] = key.size();
            ++count_;
            return true;
        }
        // A flood of distinct keys must not make the check quadratic.
        many_ = std::make_unique<std::unordered_set<std::string_view>>();
        return many_->insert(key).second;
    }

private:
    static constexpr std::size_t kInline = 8;
    const char* data_[kInline];
    std::size_t size_[kInline];
    std::size_t count_ = 0;
    std::unique_ptr<std::unordered_set<std::string_view>> many_;
};

}  // namespace ladderscope::envelope
