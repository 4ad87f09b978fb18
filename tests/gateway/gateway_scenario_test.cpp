// The fake gateway's scenario files: every checked-in one reads, and a bad
// line is refused with its number and why.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "tools/fake_gateway/scenario.hpp"

namespace ladderscope {
namespace {

namespace fg = fake_gateway;

TEST(GatewayScenario, TheCheckedInScenariosRead) {
    const std::filesystem::path dir = LADDERSCOPE_SCENARIO_DIR;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        SCOPED_TRACE(entry.path().string());
        std::ifstream in(entry.path());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto parsed = fg::parse_scenario(text);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_FALSE(parsed->empty());
        ++files;
    }
    EXPECT_GE(files, 7);
}

TEST(GatewayScenario, LinesAndTheirErrors) {
    const struct {
        const char* text;
        const char* error;  // empty: reads
        std::size_t count;
    } cases[] = {
        {"# only a comment\n\n   \n", "", 0},
        {"0 connection notice 2104 Market data farm connection is OK:usfarm\n", "", 1},
        {"10 depth notice 309 Max number (3)\n20 market_data generic 49 1\n30 market_data price 35 1.5\n"
         "40 market_data size 36 -100\n50 trades string 45 x y\n",
         "", 5},
        {"soon connection notice 1 x\n", "line 1: the time is not a whole number of milliseconds", 0},
        {"# a comment\n5 elsewhere notice 1 x\n", "line 2: the target is not connection, depth, trades or market_data", 0},
        {"5 connection notice x y\n", "line 1: the code or tick type is not a whole number", 0},
        {"5 market_data generic 49 halted\n", "line 1: the value is not a number", 0},
        {"5 market_data shout 49 1\n", "line 1: the message is not notice, generic, price, size or string", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = fg::parse_scenario(c.text);
        if (*c.error) {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error(), c.error);
        } else {
            ASSERT_TRUE(parsed) << parsed.error();
            EXPECT_EQ(parsed->size(), c.count);
        }
    }
    auto timed = fg::parse_scenario("250 market_data generic 49 2\n");
    ASSERT_TRUE(timed);
    EXPECT_EQ(timed->at(0).at.count(), 250);
    EXPECT_EQ(timed->at(0).target, fg::ScriptTarget::market_data);
}

}  // namespace
}  // namespace ladderscope
