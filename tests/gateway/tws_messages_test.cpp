// The wire format and the decoder of gateway messages: what the fake gateway
// writes reads back field for field, malformed input is a clear error, texts
// come out as valid UTF-8 with their escapes decoded, and the messages whose
// layout changes between server versions 146 and 176 read and write right at
// both ends.
#include <cmath>
#include <optional>
#include <tuple>

#include <gtest/gtest.h>

#include "gateway/tws_fields.hpp"
#include "gateway/tws_messages.hpp"
#include "gateway/tws_protocol.hpp"
#include "gateway/tws_requests.hpp"
#include "tools/fake_gateway/fake_gateway.hpp"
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

tws::Message decoded(const std::string& frame, int server_version = 176) {
    auto m = tws::decode_message(payload_of(frame), server_version);
    EXPECT_TRUE(m) << m.error();
    return m ? *m : tws::Message{tws::Unhandled{}};
}

// The fields of a frame joined by '|', for comparing whole messages.
std::string joined(const std::string& frame) {
    std::string out;
    for (const auto& f : fg::fields_of(payload_of(frame))) out += (out.empty() ? "" : "|") + f;
    return out;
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
    const auto details = std::get<tws::ContractDetails>(decoded(fg::contract_data(9, entry, 176)));
    EXPECT_EQ(details.req_id, 9);
    EXPECT_EQ(details.symbol, "ABAT");
    EXPECT_EQ(details.con_id, 42);
    EXPECT_EQ(details.long_name, "American Battery Technology");
    EXPECT_EQ(details.industry, "Industrial");
    EXPECT_EQ(details.category, "Batteries");
    EXPECT_EQ(details.subcategory, "Storage");

    EXPECT_EQ(std::get<tws::ContractDetailsEnd>(decoded(fg::contract_data_end(9))).req_id, 9);
    // The market-state ticks: a price (auction price 35) and a generic value (halted 49).
    const auto price = std::get<tws::TickPrice>(decoded(fg::tick_price(3, 35, 10.05)));
    EXPECT_EQ(price.req_id, 3);
    EXPECT_EQ(price.tick_type, 35);
    EXPECT_EQ(price.price, 10.05);
    const auto generic = std::get<tws::TickGeneric>(decoded(fg::tick_generic(3, 49, 2)));
    EXPECT_EQ(generic.req_id, 3);
    EXPECT_EQ(generic.tick_type, 49);
    EXPECT_EQ(generic.value, 2.0);
    EXPECT_EQ(std::get<tws::Unhandled>(decoded(tws::frame(std::string("21\0" "6\0" "3\0", 6)))).message_id, 21);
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

// Figures that no book, tape or file may show make the row or the trade
// undecodable, as the relay's and the recordings' do; a size left empty is
// no size, and the rows a real gateway sends still read.
TEST(TwsMessages, UnsoundPricesAndSizesAreRefused) {
    using namespace std::string_literals;
    const auto l2 = [](std::string price, std::string size) {
        return "13\0" "1\0" "4\0" "0\0" "NSDQ\0" "0\0" "1\0"s + price + "\0"s + size + "\0" "1\0"s;
    };
    const auto l1 = [](std::string price, std::string size) {
        return "12\0" "1\0" "4\0" "0\0" "0\0" "1\0"s + price + "\0"s + size + "\0"s;
    };
    const auto trade = [](std::string price, std::string size) {
        return "99\0" "4\0" "2\0" "1700000000\0"s + price + "\0"s + size + "\0" "0\0" "IEX\0" "\0"s;
    };
    const struct {
        const char* name;
        std::string payload;
        const char* error;  // none: it decodes
    } cases[] = {
        {"plain row", l2("10.5", "300"), nullptr},
        {"row without a size", l1("10.5", ""), nullptr},
        {"fractional size", l2("10.5", "2.9"), nullptr},
        {"largest size", l2("10.5", "9007199254740992"), nullptr},
        {"zero price", l1("0", "5"), nullptr},
        {"negative size", l2("10.5", "-500"), "gateway message 13: field 9 (size) is out of range: -500"},
        {"size 1e30", l2("10.5", "1e30"), "gateway message 13: field 9 (size) is out of range: 1e+30"},
        {"size above 2^53", l1("10.5", "18014398509481984"), "gateway message 12: field 8 (size) is out of range: 1.8014398509481984e+16"},
        {"infinite size", l1("10.5", "inf"), "gateway message 12: field 8 (size) is out of range: inf"},
        {"infinite price", l2("inf", "100"), "gateway message 13: field 8 (price) is out of range: inf"},
        {"price 1e308", l1("1e308", "100"), "gateway message 12: field 7 (price) is out of range: 1e+308"},
        {"negative price", l1("-1", "100"), "gateway message 12: field 7 (price) is out of range: -1"},
        {"NaN price", l2("nan", "100"), "gateway message 13: field 8 (price) is out of range: nan"},
        {"trade", trade("10.5", "100"), nullptr},
        {"trade of negative size", trade("10.5", "-9223372036854776000"),
         "gateway message 99: field 6 (size) is out of range: -9.223372036854776e+18"},
        {"trade at an infinite price", trade("infinity", "100"),
         "gateway message 99: field 5 (price) is out of range: inf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = tws::decode_message(c.payload, 176);
        if (!c.error) {
            EXPECT_TRUE(m) << m.error();
            continue;
        }
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error(), c.error);
    }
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

// Each bad stretch of bytes becomes one U+FFFD, as a browser shows it: the
// maximal part of it that still began a character, or one stray byte.
TEST(TwsText, InvalidUtf8IsReplacedAndTheRestKept) {
    const struct {
        const char* name;
        std::string_view bytes;
        std::string_view text;
    } cases[] = {
        {"valid text unchanged", "Z\xc3\xbcrich \xe2\x82\xac \xf0\x9f\x93\x88",
         "Z\xc3\xbcrich \xe2\x82\xac \xf0\x9f\x93\x88"},
        {"stray continuation byte", "AR\x80" "CA", "AR\xef\xbf\xbd" "CA"},
        {"byte that starts nothing", "NS\xff" "DQ", "NS\xef\xbf\xbd" "DQ"},
        {"Latin-1 e acute", "Soci\xe9t\xe9", "Soci\xef\xbf\xbdt\xef\xbf\xbd"},
        {"two-byte character cut at the end", "NSD\xc3", "NSD\xef\xbf\xbd"},
        {"three-byte character cut before ASCII", "\xe2\x82X", "\xef\xbf\xbdX"},
        {"four-byte character cut at the end", "up \xf0\x9f\x93", "up \xef\xbf\xbd"},
        {"overlong slash", "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"UTF-8 encoded surrogate", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tws::to_valid_utf8(c.bytes), c.text);
    }
}

// Which field a text travels in: the repair applies to every text field,
// the escapes only to the error text and the long name, as the official
// clients decode them.
enum class TextField { market_maker, trade_exchange, tick_string, error_text, long_name, industry };

std::string text_frame(TextField field, std::string_view text, int server_version) {
    fg::ContractEntry entry{"ABC", "Plain Name", "Plain Industry", "Category", "", 7};
    switch (field) {
        case TextField::market_maker: return fg::depth_l2(1, 0, text, 0, 1, 10.0, "100", true);
        case TextField::trade_exchange: return fg::tick_by_tick_last(1, 1'700'000'000, 10.0, "100", text);
        case TextField::tick_string: return fg::tick_string(1, 48, text);
        case TextField::error_text: return fg::error_message(1, 200, text, server_version);
        case TextField::long_name: entry.long_name = std::string(text); break;
        case TextField::industry: entry.industry = std::string(text); break;
    }
    return fg::contract_data(1, entry, server_version);
}

// The text of `field` in a decoded message; nothing when it did not decode
// into the message that carries that field.
std::optional<std::string> text_of(TextField field, const tws::Message& m) {
    auto of = [&m]<class T>(std::string T::*member) -> std::optional<std::string> {
        const auto* message = std::get_if<T>(&m);
        return message ? std::optional<std::string>(message->*member) : std::nullopt;
    };
    switch (field) {
        case TextField::market_maker: return of(&tws::DepthRow::market_maker);
        case TextField::trade_exchange: return of(&tws::TickByTickLast::exchange);
        case TextField::tick_string: return of(&tws::TickString::value);
        case TextField::error_text: return of(&tws::ErrorMessage::text);
        case TextField::long_name: return of(&tws::ContractDetails::long_name);
        case TextField::industry: return of(&tws::ContractDetails::industry);
    }
    return std::nullopt;
}

TEST(TwsText, TextFieldsAreValidUtf8AndEscapesDecodedFrom153) {
    const struct {
        const char* name;
        TextField field;
        int server_version;
        std::string_view sent;  // as it goes on the wire (the fake escapes nothing already ASCII)
        std::string_view text;
    } cases[] = {
        {"garbled market maker keeps its row", TextField::market_maker, 176, "AR\xff" "CA", "AR\xef\xbf\xbd" "CA"},
        {"truncated exchange of a trade", TextField::trade_exchange, 146, "IE\xe2\x82", "IE\xef\xbf\xbd"},
        {"garbled RT Volume text", TextField::tick_string, 176, "10.5;\x80;1", "10.5;\xef\xbf\xbd;1"},
        {"Latin-1 long name from an old server", TextField::long_name, 146, "Soci\xe9t\xe9",
         "Soci\xef\xbf\xbdt\xef\xbf\xbd"},
        {"escape producing e acute", TextField::long_name, 176, "Soci\\u00e9t\\u00E9 G\\u00e9n\\u00e9rale",
         "Soci\xc3\xa9t\xc3\xa9 G\xc3\xa9n\xc3\xa9rale"},
        {"escape at 153, the first version that sends them", TextField::long_name, 153, "Caf\\u00e9", "Caf\xc3\xa9"},
        {"escape below 153 left as it is", TextField::long_name, 152, "Caf\\u00e9", "Caf\\u00e9"},
        {"surrogate pair in an error text", TextField::error_text, 176, "\\ud83d\\udcc8 up", "\xf0\x9f\x93\x88 up"},
        {"unpaired surrogates", TextField::error_text, 176, "\\ud83d alone, \\udcc8 alone",
         "\xef\xbf\xbd alone, \xef\xbf\xbd alone"},
        {"malformed escapes left as they are", TextField::error_text, 176, "\\u12 and \\uZZZZ and \\u00e",
         "\\u12 and \\uZZZZ and \\u00e"},
        {"escape in an error text below 153", TextField::error_text, 146, "Caf\\u00e9", "Caf\\u00e9"},
        {"escape and garbled byte together", TextField::error_text, 176, "\xff \\u00e9", "\xef\xbf\xbd \xc3\xa9"},
        {"no escapes in the industry", TextField::industry, 176, "Caf\\u00e9", "Caf\\u00e9"},
        {"no escapes in a market maker", TextField::market_maker, 176, "\\u0041RCA", "\\u0041RCA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto m = decoded(text_frame(c.field, c.sent, c.server_version), c.server_version);
        EXPECT_EQ(text_of(c.field, m), std::string(c.text));
    }
}

TEST(TwsText, TheFakeGatewaysEscapesReadBack) {
    // What a server from 153 on does to a name with accents and an emoji,
    // undone by the client.
    const std::string name = "Soci\xc3\xa9t\xc3\xa9 G\xc3\xa9n\xc3\xa9rale \xe2\x82\xac \xf0\x9f\x93\x88";
    EXPECT_EQ(fg::ascii7(name), "Soci\\u00e9t\\u00e9 G\\u00e9n\\u00e9rale \\u20ac \\ud83d\\udcc8");
    for (const int version : {153, 176}) {
        fg::ContractEntry entry{"GLE", name, "Financial", "Banks", "", 7};
        EXPECT_EQ(std::get<tws::ContractDetails>(decoded(fg::contract_data(1, entry, version), version)).long_name,
                  name);
        EXPECT_EQ(std::get<tws::ErrorMessage>(decoded(fg::error_message(1, 200, name, version), version)).text, name);
    }
}

// The messages whose layout differs between the oldest accepted server
// version and the newest, as a server at each writes them (field lists of
// the official clients' decoders; distinct values, so that a field read one
// place off shows).
TEST(TwsMessages, LayoutsAtTheOldestAndNewestAcceptedVersions) {
    using namespace std::string_literals;
    const tws::ContractDetails company{7, "ABC", "STK", "SMART", "USD", 4242, "ABC Holdings", "NASDAQ",
                                       "Technology", "Software", "Applications"};
    // req id .. con id, then min tick; the long name's part is the same at
    // every version.
    const std::string head = "7\0ABC\0STK\0\0" "0\0\0SMART\0USD\0ABC\0NMS\0NMS\0" "4242\0" "0.01\0"s;
    const std::string middle = "100\0ACTIVETIM,LMT,MKT\0SMART,NASDAQ\0" "1\0" "0\0ABC Holdings\0NASDAQ\0"
                               "\0Technology\0Software\0Applications\0US/Eastern\0\0\0\0\0" "0\0"s;
    const struct {
        const char* name;
        int server_version;
        std::string payload;
        tws::Message message;
    } cases[] = {
        {"contract data at 146: version field and md size multiplier", 146,
         "10\0" "8\0"s + head + "1\0"s + middle + "1\0\0\0" "26\0\0"s, company},
        {"contract data at 163: the same, and a size min tick at the end", 163,
         "10\0" "8\0"s + head + "1\0"s + middle + "1\0\0\0" "26\0\0COMMON\0" "1\0"s, company},
        {"contract data at 164: neither", 164,
         "10\0"s + head + middle + "1\0\0\0" "26\0\0COMMON\0" "1\0" "1\0" "100\0"s, company},
        {"contract data at 176", 176, "10\0"s + head + middle + "1\0\0\0" "26\0\0COMMON\0" "1\0" "1\0" "100\0"s,
         company},
        {"error at 146: no advanced-reject field", 146, "4\0" "2\0" "3\0" "10167\0Delayed data\0"s,
         tws::ErrorMessage{3, 10167, "Delayed data"}},
        {"error at 176: an advanced-reject field", 176, "4\0" "2\0" "3\0" "201\0Rejected\0{\"k\":1}\0"s,
         tws::ErrorMessage{3, 201, "Rejected"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = tws::decode_message(c.payload, c.server_version);
        ASSERT_TRUE(m) << m.error();
        if (const auto* d = std::get_if<tws::ContractDetails>(&*m)) {
            const auto& want = std::get<tws::ContractDetails>(c.message);
            EXPECT_EQ(std::tie(d->req_id, d->symbol, d->sec_type, d->exchange, d->currency, d->con_id, d->long_name,
                               d->primary_exchange, d->industry, d->category, d->subcategory),
                      std::tie(want.req_id, want.symbol, want.sec_type, want.exchange, want.currency, want.con_id,
                               want.long_name, want.primary_exchange, want.industry, want.category,
                               want.subcategory));
        } else {
            const auto& e = std::get<tws::ErrorMessage>(*m);
            const auto& want = std::get<tws::ErrorMessage>(c.message);
            EXPECT_EQ(std::tie(e.id, e.code, e.text), std::tie(want.id, want.code, want.text));
        }
    }
}

TEST(TwsMessages, RequestsAtTheOldestAndNewestAcceptedVersions) {
    tws::Contract abc;
    abc.symbol = "ABC";
    abc.sec_type = "STK";
    abc.exchange = "SMART";
    abc.primary_exchange = "NASDAQ";
    abc.currency = "USD";
    const struct {
        const char* name;
        std::string frame;
        const char* fields;
    } cases[] = {
        {"depth at 146: no primary exchange", tws::encode_req_mkt_depth(3, abc, 10, true, 146),
         "10|5|3|0|ABC|STK||0|||SMART|USD|||10|1|"},
        {"depth at 149: the primary exchange", tws::encode_req_mkt_depth(3, abc, 10, true, 149),
         "10|5|3|0|ABC|STK||0|||SMART|NASDAQ|USD|||10|1|"},
        {"depth at 176", tws::encode_req_mkt_depth(3, abc, 10, true, 176),
         "10|5|3|0|ABC|STK||0|||SMART|NASDAQ|USD|||10|1|"},
        {"contract details at 146: no issuer id", tws::encode_req_contract_details(4, abc, 146),
         "9|8|4|0|ABC|STK||0|||SMART|NASDAQ|USD|||0||"},
        {"contract details at 176: an issuer id", tws::encode_req_contract_details(4, abc, 176),
         "9|8|4|0|ABC|STK||0|||SMART|NASDAQ|USD|||0|||"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(joined(c.frame), c.fields);
    }
}

}  // namespace
}  // namespace ladderscope
