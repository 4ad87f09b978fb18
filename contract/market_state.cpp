#include "contract/market_state.hpp"

#include <cmath>

#include "base/json_writer.hpp"

namespace ladderscope {
namespace {

std::optional<double> finite_or_none(double v) { return std::isfinite(v) ? std::optional<double>(v) : std::nullopt; }

}  // namespace

void apply_market_tick(MarketStatePayload& s, const MarketTick& tick) {
    switch (tick.field) {
        case MarketField::halted:
            if (tick.value < 0) {  // TWS does not know
                s.halted.reset();
                s.halt_kind.reset();
            } else {
                s.halted = tick.value > 0;
                s.halt_kind.reset();
                if (tick.value == 1) s.halt_kind = "regulatory";
                if (tick.value == 2) s.halt_kind = "volatility";
            }
            break;
        case MarketField::shortable:
            s.shortable = tick.value;
            s.short_restricted = tick.value <= kShortRestrictedAtOrBelow;
            break;
        case MarketField::auction_volume: s.auction_volume = finite_or_none(tick.value); break;
        case MarketField::auction_price: s.auction_price = finite_or_none(tick.value); break;
        case MarketField::auction_imbalance: s.auction_imbalance = finite_or_none(tick.value); break;
        case MarketField::regulatory_imbalance: s.regulatory_imbalance = finite_or_none(tick.value); break;
    }
}

std::string to_json(const MarketStatePayload& p) {
    std::string out;
    out.reserve(224);
    JsonWriter w(out);
    w.begin_object();
    w.key("halted").value(p.halted);
    w.key("halt_kind").value(p.halt_kind);
    w.key("shortable").value(p.shortable);
    w.key("short_restricted").value(p.short_restricted);
    w.key("auction_volume").value(p.auction_volume);
    w.key("auction_price").value(p.auction_price);
    w.key("auction_imbalance").value(p.auction_imbalance);
    w.key("regulatory_imbalance").value(p.regulatory_imbalance);
    w.end_object();
    return out;
}

}  // namespace ladderscope
