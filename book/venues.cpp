#include "book/venues.hpp"

#include <array>
#include <functional>

#include <boost/unordered/unordered_flat_map.hpp>

namespace ladderscope {
namespace {

using namespace std::string_view_literals;

// The spellings, by venue. Where they come from:
//
// - Relay codes: the relay's own market-maker and exchange codes (NSDQ,
//   ARCA, EDGX, BATS, IEX, MEMX, and FINRA for prints reported off-exchange),
//   which are the codes here.
// - TWS smart-depth market makers (updateMktDepthL2 with isSmartDepth: "the
//   exchange holding the order if isSmartDepth is True, otherwise the MPID of
//   the market maker", https://interactivebrokers.github.io/tws-api/market_depth.html
//   and the field's description in https://docs.rs/ibapi MarketDepthL2).
//   Rows of a US stock captured from TWS name NSDQ, ARCA, DRCTEDGE, MEMX,
//   CHX and BYX (a user's ib_insync DOMLevel fixture found by searching public
//   code for marketMaker='NSDQ'); another user's test notes "the tape says
//   NASDAQ, the book says NSDQ". For options the same field carries BATS,
//   CBOE, EDGX, MEMX, NASDAQBX, NASDAQOM, PEARL, PSE, AMEX, ISE, PHLX
//   (ib-api-reloaded/ib_async issue #33).
// - TWS print exchanges (tickByTickAllLast and historicalTicksLast, the
//   `exchange` field): ISLAND, DRCTEDGE and FINRA in a recorded
//   historicalTicksLast reply (wboayue/rust-ibapi, the historical-ticks
//   decoder's test_decode_historical_tick_last), FINRA, NASDAQ and DRCTEDGE in
//   a user's notes on a capture of live IBKR prints. The rest follow IB's
//   exchange names for SMART-routed US stocks (a contract's validExchanges:
//   SMART,AMEX,NYSE,CBOE,PHLX,ISE,CHX,ARCA,ISLAND,DRCTEDGE,BEX,BATS,EDGEA,
//   BYX,IEX,EDGX,FOXRIVER,PEARL,NYSENAT,LTSE,MEMX,PSX, as contract details
//   report it).
//
// Not confirmed from a capture: which of NASDAQ and ISLAND a live print
// uses (both are taken); whether smart depth ever names EDGX apart from
// DRCTEDGE (both are taken for Cboe EDGX); the depth names of BX (BEX),
// PSX, LTSE, PEARL, NYSENAT and EDGA (EDGEA), taken to be their exchange
// names.
constexpr std::array kNasdaq{"NSDQ"sv, "NASDAQ"sv, "ISLAND"sv};
constexpr std::array kArca{"ARCA"sv};
constexpr std::array kNyse{"NYSE"sv};
constexpr std::array kAmerican{"AMEX"sv};
constexpr std::array kNational{"NYSENAT"sv};
constexpr std::array kChicago{"CHX"sv};
constexpr std::array kEdgx{"EDGX"sv, "DRCTEDGE"sv};
constexpr std::array kEdga{"EDGA"sv, "EDGEA"sv};
constexpr std::array kBzx{"BATS"sv};
constexpr std::array kByx{"BYX"sv};
constexpr std::array kIex{"IEX"sv};
constexpr std::array kMemx{"MEMX"sv};
constexpr std::array kBx{"BX"sv, "BEX"sv, "NASDAQBX"sv};
constexpr std::array kPsx{"PSX"sv};
constexpr std::array kLtse{"LTSE"sv};
constexpr std::array kPearl{"PEARL"sv};
constexpr std::array kFinra{"FINRA"sv};

constexpr std::array kVenues{
    Venue{"NSDQ", "Nasdaq", kNasdaq},
    Venue{"ARCA", "NYSE Arca", kArca},
    Venue{"NYSE", "New York Stock Exchange", kNyse},
    Venue{"AMEX", "NYSE American", kAmerican},
    Venue{"NYSENAT", "NYSE National", kNational},
    Venue{"CHX", "NYSE Chicago", kChicago},
    Venue{"EDGX", "Cboe EDGX", kEdgx},
    Venue{"EDGA", "Cboe EDGA", kEdga},
    Venue{"BATS", "Cboe BZX", kBzx},
    Venue{"BYX", "Cboe BYX", kByx},
    Venue{"IEX", "Investors Exchange", kIex},
    Venue{"MEMX", "Members Exchange", kMemx},
    Venue{"BX", "Nasdaq BX", kBx},
    Venue{"PSX", "Nasdaq PSX", kPsx},
    Venue{"LTSE", "Long-Term Stock Exchange", kLtse},
    Venue{"PEARL", "MIAX Pearl", kPearl},
    Venue{"FINRA", "FINRA trade reporting (off-exchange)", kFinra},
};

using SpellingIndex = boost::unordered_flat_map<std::string_view, const Venue*>;

const SpellingIndex& spelling_index() {
    static const SpellingIndex index = [] {
        SpellingIndex built;
        for (const Venue& venue : kVenues) {
            for (const std::string_view spelling : venue.spellings) built.emplace(spelling, &venue);
        }
        return built;
    }();
    return index;
}

}  // namespace

std::span<const Venue> venues() { return kVenues; }

const Venue* find_venue(std::string_view text) noexcept {
    // No spelling is longer than eight bytes: a longer text is none.
    if (text.empty() || text.size() > 8) return nullptr;
    const SpellingIndex& index = spelling_index();
    const auto found = index.find(text);
    return found == index.end() ? nullptr : found->second;
}

std::string_view venue_code(std::string_view text) noexcept {
    const Venue* venue = find_venue(text);
    return venue ? venue->code : text;
}

}  // namespace ladderscope
