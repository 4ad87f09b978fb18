// The wire format and the decoder of gateway messages: what the fake gateway
// writes reads back field for field, and malformed input is a clear error.
#include <cmath>

#include <gtest/gtest.h>

#include "gateway/tws_fields.hpp"
#include "gateway/tws_messages.hpp"
#include "tools/fake_gateway/server_messages.hpp"

namespace ladderscope {
namespace {

namespace fg = fake_gateway;

// The payload of one frame.
std::string payload_of(const std::string& frame) {
    tws::FrameBuffer frames;
    frames.append(frame);
    auto next = frames.next();
    EXPECT_TRUE(next && *next);
    return next && *next ? **next : std::string();
}

tws::Message decoded(const std::string& frame) {
    auto m = tws::decode_message(payload_of(frame), 176);
    EXPECT_TRUE(m) << m.error();
    return m ? *m : tws::Message{tws::Unhandled{}};
}

TEST(TwsMessages, ServerMessagesReadBackFieldForField) {
    const auto l2 = std::get<tws::DepthRow>(decoded(fg::depth_l2(4, 2, "ARCA", 1, 0, 10.05, "300", true)));
    EXPECT_EQ(l2.req_id, 4);
    EXPECT_EQ(l2.position, 2);
    EXPECT_EQ(l2.market_maker, "ARCA");
    EXPECT_EQ(l2.operation, 1);
    EXPECT_EQ(l2.side, 0);
    EXPECT_EQ(l2.price, 10.05);
    EXPECT_EQ(l2.size, 300.0);
    EXPECT_TRUE(l2.level2 && l2.smart_depth);

    const auto l1 = std::get<tws::DepthRow>(decoded(fg::depth_l1(4, 3, 2, 1, 9.5, "")));
    EXPECT_FALSE(l1.level2);
    EXPECT_TRUE(std::isnan(l1.size));  // no size sent

    const auto trade = std::get<tws::TickByTickLast>(decoded(fg::tick_by_tick_last(2, 1700000000, 10.02, "1,500", "IEX")));
    EXPECT_EQ(trade.time, 1700000000);
    EXPECT_EQ(trade.size, 1500.0);
    EXPECT_EQ(trade.exchange, "IEX");

    const auto error = std::get<tws::ErrorMessage>(decoded(fg::error_message(3, 10167, "Delayed data", 176)));
    EXPECT_EQ(error.id, 3);
    EXPECT_EQ(error.code, 10167);
    EXPECT_EQ(error.text, "Delayed data");

    fg::ContractEntry entry{"ABAT", "American Battery Technology", "Industrial", "Batteries", "Storage", 42};
    const auto details = std::get<tws::ContractDetails>(decoded(fg::contract_data(9, entry)));
    EXPECT_EQ(details.req_id, 9);
    EXPECT_EQ(details.symbol, "ABAT");
    EXPECT_EQ(details.con_id, 42);
    EXPECT_EQ(details.long_name, "American Battery Technology");
    EXPECT_EQ(details.industry, "Industrial");
    EXPECT_EQ(details.category, "Batteries");
    EXPECT_EQ(details.subcategory, "Storage");

    EXPECT_EQ(std::get<tws::ContractDetailsEnd>(decoded(fg::contract_data_end(9))).req_id, 9);
    EXPECT_EQ(std::get<tws::Unhandled>(decoded(fg::tick_price(3, 4, 10.0))).message_id, 1);
}

TEST(TwsMessages, MalformedMessagesAreClearErrors) {
    using namespace std::string_literals;
    const struct {
        const char* name;
        std::string payload;
        const char* error;
    } cases[] = {
        {"price not a number", "13\0" "1\0" "4\0" "0\0" "NSDQ\0" "0\0" "1\0" "ten\0" "100\0" "1\0"s,
         "gateway message 13: field 8 (price) is not a number: 'ten'"},
        {"missing fields", "12\0" "1\0" "4\0" "0\0"s, "gateway message 12: field 5 (operation) is missing"},
        {"req id beyond 32 bits", "2\0" "6\0" "99999999999\0" "8\0" "1\0"s,
         "gateway message 2: field 3 (req id) is out of range: 99999999999"},
        {"no terminator", "46\0" "6\0" "3\0" "48\0" "10.5;1"s, "gateway message 46: field 5 (value) is missing"},
        {"message id not a number", "x1\0"s, "gateway message: field 1 (message id) is not an integer: 'x1'"},
        {"control bytes shown escaped", "99\0" "2\0" "2\0" "\x01\x02\0"s,
         "gateway message 99: field 4 (time) is not an integer: '\\x01\\x02'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = tws::decode_message(c.payload, 176);
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error(), c.error);
    }
    // Unknown ids, negative ones included, are left alone rather than refused.
    EXPECT_TRUE(tws::decode_message("-5\0"s, 176));
    EXPECT_TRUE(tws::decode_message("4000\0"s, 176));
}

TEST(TwsMessages, FramesSplitAcrossReadsAndOversizedLengthsAreRefused) {
    using namespace std::string_literals;
    const std::string stream = tws::frame("9\0" "1\0" "7\0"s) + tws::frame("15\0" "1\0" "DU1\0"s);
    tws::FrameBuffer frames;
    std::vector<std::string> payloads;
    for (char byte : stream) {  // one byte per read
        frames.append(std::string_view(&byte, 1));
        auto next = frames.next();
        ASSERT_TRUE(next);
        if (*next) payloads.push_back(**next);
    }
    EXPECT_EQ(payloads, (std::vector<std::string>{"9\0" "1\0" "7\0"s, "15\0" "1\0" "DU1\0"s}));
    EXPECT_EQ(frames.buffered(), 0u);

    tws::FrameBuffer huge;
    huge.append("\x00\x10\x00\x01"s);  // 1 MiB + 1
    auto refused = huge.next();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "gateway message of 1048577 bytes exceeds the limit of 1048576 bytes");
}

}  // namespace
}  // namespace ladderscope
