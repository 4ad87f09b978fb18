// The venue table: every spelling a feed uses names its venue's code, a text
// that is no venue passes through, and no spelling names two venues.
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "book/venues.hpp"

namespace ladderscope {
namespace {

TEST(Venues, EachSpellingNamesItsVenue) {
    struct Case {
        std::string_view text;
        std::string_view code;
    };
    constexpr Case cases[] = {
        // TWS smart-depth market makers.
        {"NSDQ", "NSDQ"}, {"ARCA", "ARCA"}, {"DRCTEDGE", "EDGX"}, {"MEMX", "MEMX"}, {"CHX", "CHX"},
        {"BYX", "BYX"}, {"EDGEA", "EDGA"}, {"BEX", "BX"}, {"NASDAQBX", "BX"},
        // TWS print exchanges.
        {"NASDAQ", "NSDQ"}, {"ISLAND", "NSDQ"}, {"FINRA", "FINRA"}, {"NYSE", "NYSE"}, {"IEX", "IEX"},
        {"BATS", "BATS"}, {"AMEX", "AMEX"}, {"NYSENAT", "NYSENAT"}, {"PSX", "PSX"}, {"LTSE", "LTSE"},
        {"PEARL", "PEARL"},
        // Relay codes.
        {"EDGX", "EDGX"}, {"EDGA", "EDGA"}, {"BX", "BX"},
        // No venue: unchanged.
        {"GSCO", "GSCO"}, {"CDEL", "CDEL"}, {"", ""}, {"nsdq", "nsdq"}, {"NSDQ ", "NSDQ "},
        {"DRCTEDGE2", "DRCTEDGE2"}, {"SOMEVERYLONGNAME", "SOMEVERYLONGNAME"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(venue_code(c.text), c.code);
    }
    for (const std::string_view none : {"GSCO", "", "nsdq", "DRCTEDGE2"}) EXPECT_EQ(find_venue(none), nullptr);
    ASSERT_NE(find_venue("ISLAND"), nullptr);
    EXPECT_EQ(find_venue("ISLAND")->name, "Nasdaq");
}

TEST(Venues, TheTableIsConsistent) {
    std::set<std::string_view> spellings;
    std::set<std::string_view> codes;
    for (const Venue& venue : venues()) {
        SCOPED_TRACE(std::string(venue.code));
        EXPECT_TRUE(codes.insert(venue.code).second) << "one code per venue";
        EXPECT_FALSE(venue.name.empty());
        bool lists_code = false;
        for (const std::string_view spelling : venue.spellings) {
            EXPECT_TRUE(spellings.insert(spelling).second) << spelling << " names two venues";
            EXPECT_LE(spelling.size(), 8u) << "the lookup skips longer texts";
            lists_code = lists_code || spelling == venue.code;
            EXPECT_EQ(find_venue(spelling), &venue);
        }
        EXPECT_TRUE(lists_code) << "its code is one of its spellings";
    }
}

}  // namespace
}  // namespace ladderscope
