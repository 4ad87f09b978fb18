// What the gateway's notices do: shown with their hint, the stall and its
// end in the feed's health, once per change however often TWS repeats them,
// and unknown codes only logged, once each.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gateway/gateway_notices.hpp"

namespace ladderscope {
namespace {

tws::ErrorMessage notice(int code, std::string text, std::int32_t id = -1) { return {id, code, std::move(text)}; }

// One notice in, and what should come of it.
struct Step {
    tws::ErrorMessage message;
    bool log;
    std::optional<std::string> status;
    bool stalled;  // the health's stall afterwards
};

TEST(GatewayNotices, Sequences) {
    const std::string broken = "TWS 2103: Market data farm connection is broken (usfarm) \u2014 TWS reconnects to the farm "
                               "on its own; the book is stale until it does";
    const std::string limit = "TWS 309: Max number (3) of market depth requests has been reached \u2014 close another "
                              "depth window in TWS or another viewer, then connect again";
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"a farm broken and OK again: one stall, then the banner goes",
         {{notice(2104, "Market data farm connection is OK:usfarm"), true, std::nullopt, false},
          {notice(2103, "Market data farm connection is broken:usfarm"), true, broken, true},
          {notice(2104, "Market data farm connection is OK:usfarm"), true, std::string(), false}}},
        {"a farm that flaps: once per change, never per repeat",
         {{notice(2103, "Market data farm connection is broken:usfarm"), true, broken, true},
          {notice(2103, "Market data farm connection is broken:usfarm"), false, std::nullopt, true},
          {notice(2103, "Market data farm connection is broken:usfarm"), false, std::nullopt, true},
          {notice(2104, "Market data farm connection is OK:usfarm"), true, std::string(), false},
          {notice(2104, "Market data farm connection is OK:usfarm"), false, std::nullopt, false},
          {notice(2103, "Market data farm connection is broken:usfarm"), true, broken, true}}},
        {"two farms broken: the data is back only when both are",
         {{notice(2103, "Market data farm connection is broken:usfarm"), true, broken, true},
          {notice(2103, "Market data farm connection is broken:usopt"), true,
           "TWS 2103: Market data farm connection is broken (usopt) \u2014 TWS reconnects to the farm on its own; the "
           "book is stale until it does",
           true},
          {notice(2104, "Market data farm connection is OK:usfarm"), true, std::nullopt, true},
          {notice(2104, "Market data farm connection is OK:usopt"), true, std::string(), false}}},
        {"TWS cut off from IBKR and back, subscriptions kept",
         {{notice(1100, "Connectivity between IB and Trader Workstation has been lost."), true,
           "TWS 1100: Connectivity between IB and Trader Workstation has been lost. \u2014 TWS reconnects on its own; "
           "the book is stale until it does",
           true},
          {notice(1102, "Connectivity between IB and Trader Workstation has been restored - data maintained."), true,
           std::string(), false}}},
        {"back, but the subscriptions dropped: the trader is told to connect again",
         {{notice(1100, "Connectivity between IB and Trader Workstation has been lost."), true,
           "TWS 1100: Connectivity between IB and Trader Workstation has been lost. \u2014 TWS reconnects on its own; "
           "the book is stale until it does",
           true},
          {notice(1101, "Connectivity between IB and Trader Workstation has been restored - data lost."), true,
           "TWS 1101: Connectivity between IB and Trader Workstation has been restored - data lost. \u2014 press "
           "Connect to subscribe again",
           false}}},
        {"the depth-request limit, shown once though sent twice",
         {{notice(309, "Max number (3) of market depth requests has been reached", 1), true, limit, false},
          {notice(309, "Max number (3) of market depth requests has been reached", 1), false, std::nullopt, false}}},
        {"no deep book for the contract, and no subscription",
         {{notice(10092, "Deep market data is not supported for this combination of security type/exchange", 1), true,
           "TWS 10092: Deep market data is not supported for this combination of security type/exchange \u2014 this "
           "contract has no deep book at IBKR",
           false},
          {notice(354, "Requested market data is not subscribed.", 3), true,
           "TWS 354: Requested market data is not subscribed. \u2014 subscribe to the data in Client Portal (Settings > "
           "Market Data Subscriptions), then connect again",
           false}}},
        {"a competing session stalls the data until TWS says it is back",
         {{notice(10197, "No market data during competing live session", 3), true,
           "TWS 10197: No market data during competing live session \u2014 the account is logged in elsewhere (another "
           "TWS, IB Gateway or the mobile app): log out there",
           true},
          {notice(10197, "No market data during competing live session", 3), false, std::nullopt, true},
          {notice(1102, "Connectivity between IB and Trader Workstation has been restored - data maintained."), true,
           std::string(), false}}},
        {"unknown codes: logged the first time only, never shown",
         {{notice(2158, "Sec-def data farm connection is OK:secdefnj"), true, std::nullopt, false},
          {notice(2158, "Sec-def data farm connection is OK:secdefnj"), false, std::nullopt, false},
          {notice(4242, "<script>something new</script>", 1), true, std::nullopt, false},
          {notice(4242, "<script>something new</script>", 1), false, std::nullopt, false}}},
        {"an idle farm and a book reset change nothing on screen",
         {{notice(2108, "Market data farm connection is inactive but should be available upon demand.usfarm"), true,
           std::nullopt, false},
          {notice(317, "Market depth data has been RESET. Please empty deep book contents before applying any new "
                       "entries.", 1),
           true, std::nullopt, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto health = std::make_shared<FeedHealth>();
        GatewayNotices notices(health);
        int n = 0;
        for (const auto& step : c.steps) {
            SCOPED_TRACE("step " + std::to_string(n++) + ": " + std::to_string(step.message.code));
            const auto verdict = notices.note(step.message);
            EXPECT_EQ(verdict.log, step.log);
            EXPECT_EQ(verdict.status, step.status);
            EXPECT_EQ(health->source_stalled(), step.stalled);
            if (step.stalled && step.status) {
                EXPECT_EQ(health->reason.text, *step.status) << "the stall's reason is the notice";
            }
        }
    }
}

TEST(GatewayNotices, ANewConnectionForgetsTheLastOnesFarms) {
    auto health = std::make_shared<FeedHealth>();
    GatewayNotices notices(health);
    ASSERT_TRUE(notices.note(notice(2103, "Market data farm connection is broken:usfarm")).status);
    ASSERT_TRUE(health->source_stalled());
    EXPECT_EQ(notices.new_connection(), std::string()) << "the stall's banner goes";
    EXPECT_FALSE(health->source_stalled());
    EXPECT_EQ(notices.new_connection(), std::nullopt) << "nothing left to take away";
    // The new connection's own notice counts again.
    EXPECT_TRUE(notices.note(notice(2103, "Market data farm connection is broken:usfarm")).status);
}

TEST(GatewayNotices, AGatewayInventingCodesCannotGrowWhatIsKept) {
    GatewayNotices notices(nullptr);
    int logged = 0;
    for (int code = 20000; code < 30000; ++code) logged += notices.note(notice(code, "x")).log ? 1 : 0;
    EXPECT_LE(logged, 257) << "past the limit the rest share one line";
    EXPECT_FALSE(notices.note(notice(20001, "x")).log);
}

}  // namespace
}  // namespace ladderscope
