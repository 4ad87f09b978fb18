#pragma once
// The US equity venues by one code each, whatever a feed calls them.
//
// A feed names the venue of a depth row (its market maker) and of a print
// (its exchange), and the two lists need not agree: TWS names Nasdaq "NSDQ"
// in smart-depth rows but "NASDAQ" or "ISLAND" in tick-by-tick prints, and
// Cboe EDGX "DRCTEDGE" in both where the relay says "EDGX". Matching a
// print to the rows it filled, and showing a venue, goes through the code.
// A text that is no venue here (a market maker's MPID such as "GSCO", a venue
// not listed) passes through unchanged.
#include <span>
#include <string_view>

namespace ladderscope {

struct Venue {
    std::string_view code;  // what the book, the tracker and the page use (the relay's code)
    std::string_view name;
    // Every spelling that means this venue, the code included: relay codes,
    // TWS smart-depth market makers and TWS print exchanges.
    std::span<const std::string_view> spellings;
};

// Every venue of the table.
std::span<const Venue> venues();

// The venue one of its spellings names (exact, case as the feeds send it),
// or nothing.
const Venue* find_venue(std::string_view text) noexcept;

// The venue's code for one of its spellings; any other text unchanged.
std::string_view venue_code(std::string_view text) noexcept;

}  // namespace ladderscope
