#include "relay/envelope_decoder.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "book/sound_figures.hpp"
#include "msgpack_builder.hpp"
#include "tools/l2_encoding/l2_encoder.hpp"

namespace ladderscope {
namespace {

using namespace ladderscope::testing;

Expected<L2Envelope> decode(const Bytes& b) { return decode_envelope(b); }

l2::Depth abc_depth() { return l2::Depth{"ABC", 0, 0, "bid", 1.5, 100, ""}; }

L2Envelope env(std::uint64_t seq, L2Message m) { return L2Envelope{seq, std::move(m)}; }

SnapshotEntry entry(std::int32_t pos, std::string side, double price, std::int64_t size, std::string exchange = "") {
    return SnapshotEntry{pos, std::move(side), price, size, std::move(exchange)};
}

// The first n of [3, "ask", 10.25, 200, "ARCA", nil] as an array.
Bytes entry_array(std::uint32_t n) {
    const Bytes values[] = {enc_uint(3), enc_str("ask"), enc_f64(10.25), enc_uint(200), enc_str("ARCA"), enc_nil()};
    Pack p;
    p.array(n);
    for (std::uint32_t i = 0; i < n; ++i) p.raw(values[i]);
    return p.bytes;
}

Bytes snapshot_with_bid(const Bytes& bid_entry) {
    MapBuilder m;
    m.add("seq", enc_uint(1)).add("type", enc_str("snapshot")).add("symbol", enc_str("ABC"));
    m.add("bids", Pack().array(1).raw(bid_entry).bytes).add("asks", Pack().array(0).bytes);
    return m.bytes();
}

Bytes luld_with_indicator(const Bytes* indicator) {
    MapBuilder m;
    m.add("seq", enc_uint(9)).add("type", enc_str("luld")).add("symbol", enc_str("ABC"));
    m.add("limit_up", enc_f64(11.0)).add("limit_down", enc_uint(9));
    if (indicator != nullptr) m.add("indicator", *indicator);
    return m.bytes();
}

TEST(DecodeEnvelope, AcceptsEveryWireFormTheRelayMayUse) {
    constexpr auto kMin32 = std::numeric_limits<std::int32_t>::min();
    struct Case {
        const char* name;
        Bytes bytes;
        L2Envelope expected;
    };
    const Case cases[] = {
        {"depth without exchange", depth_map().bytes(), env(5, abc_depth())},
        {"keys in any order", [] {
             auto m = depth_map();
             std::reverse(m.items.begin(), m.items.end());
             return m.bytes();
         }(), env(5, abc_depth())},
        {"integer price becomes a float", depth_map().set("price", enc_uint(2)).bytes(),
         env(5, l2::Depth{"ABC", 0, 0, "bid", 2.0, 100, ""})},
        {"float32 price is widened", depth_map().set("price", enc_f32(0.25f)).bytes(),
         env(5, l2::Depth{"ABC", 0, 0, "bid", 0.25, 100, ""})},
        {"zero price and size", depth_map().set("price", enc_uint(0)).set("size", enc_uint(0)).bytes(),
         env(5, l2::Depth{"ABC", 0, 0, "bid", 0.0, 0, ""})},
        {"largest size and lowest position", depth_map().set("size", Pack().uint64_wide(kMaxSize).bytes)
                                                 .set("position", enc_int(kMin32)).bytes(),
         env(5, l2::Depth{"ABC", kMin32, 0, "bid", 1.5, kMaxSize, ""})},
        {"positive value in a signed format", depth_map().set("operation", Pack().int8_wide(2).bytes).bytes(),
         env(5, l2::Depth{"ABC", 0, 2, "bid", 1.5, 100, ""})},
        {"seq of 64 bits", depth_map().set("seq", Pack().uint64_wide(~0ULL).bytes).bytes(),
         env(~0ULL, abc_depth())},
        {"exchange and UTF-8 text", depth_map().add("exchange", enc_str("Bolsa Mexicana \xC3\xA9")).bytes(),
         env(5, l2::Depth{"ABC", 0, 0, "bid", 1.5, 100, "Bolsa Mexicana \xC3\xA9"})},
        {"byte-string text", depth_map().set("symbol", enc_bin("ABC")).set("side", enc_bin("bid")).bytes(),
         env(5, abc_depth())},
        {"unknown keys ignored, whatever their type",
         depth_map().add("bids", enc_uint(3)).add("extra", Pack().map(1).str("x").array(0).bytes).bytes(),
         env(5, abc_depth())},
        {"type as byte string", depth_map().set("type", enc_bin("depth")).bytes(), env(5, abc_depth())},
        {"another kind's key ahead of type", [] {
             MapBuilder m;
             m.add("limit_up", enc_str("n/a")).add("bids", enc_nil());
             for (auto& item : depth_map().items) m.items.push_back(item);
             return m.bytes();
         }(), env(5, abc_depth())},
        {"type as index 1 selects trade", [] {
             MapBuilder m;
             m.add("seq", enc_uint(2)).add("type", enc_uint(1)).add("symbol", enc_str("ABC"));
             m.add("time", enc_str("09:30:00")).add("price", enc_f64(10.5)).add("size", enc_uint(300));
             return m.bytes();
         }(), env(2, l2::Trade{"ABC", "09:30:00", 10.5, 300, ""})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = decode(c.bytes);
        ASSERT_TRUE(got.has_value()) << got.error();
        EXPECT_EQ(*got, c.expected);
    }
}

TEST(DecodeEnvelope, SnapshotEntriesAsMapsOrArrays) {
    MapBuilder m;
    m.add("seq", enc_uint(7)).add("type", enc_str("snapshot")).add("symbol", enc_str("ABC"));
    Pack bids;
    bids.array(2);
    // Any key order, an unknown key, integer price.
    bids.map(6).str("size").unsigned_int(10).str("exchange").str("NSDQ").str("side").str("bid");
    bids.str("note").nil().str("price").unsigned_int(10).str("position").unsigned_int(0);
    // The list does not decide the side: this bid-list entry is an ask.
    bids.map(4).str("position").unsigned_int(1).str("side").str("ask").str("price").f64(9.5);
    bids.str("size").unsigned_int(20);
    m.add("bids", bids.bytes);
    m.add("asks", Pack().array(2).raw(entry_array(4)).raw(entry_array(5)).bytes);

    const auto got = decode(m.bytes());
    ASSERT_TRUE(got.has_value()) << got.error();
    const auto& s = std::get<l2::Snapshot>(got->message);
    EXPECT_EQ(s.bids, (std::vector{entry(0, "bid", 10.0, 10, "NSDQ"), entry(1, "ask", 9.5, 20)}));
    EXPECT_EQ(s.asks, (std::vector{entry(3, "ask", 10.25, 200), entry(3, "ask", 10.25, 200, "ARCA")}));
}

TEST(DecodeEnvelope, LuldIndicatorNilAbsentOrTextGivesTheSameBand) {
    const Bytes nil = enc_nil();
    const Bytes text = enc_str("A");
    for (const Bytes* indicator : {&nil, static_cast<const Bytes*>(nullptr), &text}) {
        const auto got = decode(luld_with_indicator(indicator));
        ASSERT_TRUE(got.has_value()) << got.error();
        const auto& l = std::get<l2::Luld>(got->message);
        EXPECT_EQ(l.limit_up, 11.0);
        EXPECT_EQ(l.limit_down, 9.0);
        EXPECT_EQ(l.indicator.has_value(), indicator == &text);
    }
}

TEST(DecodeEnvelope, RejectsWhatTheFormatForbids) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* fragment;  // expected somewhere in the error text
    };
    const Bytes valid = depth_map().bytes();
    Bytes trailing = valid;
    trailing.push_back(0x00);
    const Case cases[] = {
        {"empty buffer", {}, "empty"},
        {"top level array", Pack().array(1).unsigned_int(5).bytes, "top level is an array"},
        {"top level integer", enc_uint(5), "top level is an integer"},
        {"missing seq", depth_map().remove("seq").bytes(), "missing \"seq\""},
        {"negative seq", depth_map().set("seq", enc_int(-1)).bytes(), "\"seq\": negative"},
        {"float seq", depth_map().set("seq", enc_f64(5.0)).bytes(), "\"seq\": expected an integer, got a float"},
        {"missing type", depth_map().remove("type").bytes(), "missing \"type\""},
        {"unknown type", depth_map().set("type", enc_str("quote")).bytes(), "unknown message type \"quote\""},
        {"type index out of range", depth_map().set("type", enc_uint(7)).bytes(), "index 7"},
        {"negative type index", depth_map().set("type", enc_int(-1)).bytes(), "\"type\""},
        {"nil type", depth_map().set("type", enc_nil()).bytes(), "\"type\""},
        {"float size", depth_map().set("size", enc_f64(100.0)).bytes(), "\"size\": expected an integer, got a float"},
        {"size above 2^63-1", depth_map().set("size", enc_uint(1ULL << 63)).bytes(), "\"size\": 9223372036854775808"},
        {"position above i32", depth_map().set("position", enc_uint(1ULL << 31)).bytes(), "\"position\": 2147483648"},
        {"operation below i32", depth_map().set("operation", enc_int(-2147483649LL)).bytes(), "\"operation\""},
        {"float32 operation", depth_map().set("operation", enc_f32(1.0f)).bytes(), "\"operation\": expected an integer"},
        {"text price", depth_map().set("price", enc_str("1.5")).bytes(), "\"price\": expected a number, got a string"},
        {"number symbol", depth_map().set("symbol", enc_uint(1)).bytes(), "\"symbol\": expected a string"},
        {"missing symbol", depth_map().remove("symbol").bytes(), "missing \"symbol\""},
        {"missing price", depth_map().remove("price").bytes(), "missing \"price\""},
        {"nil exchange", depth_map().add("exchange", enc_nil()).bytes(), "\"exchange\": expected a string, got nil"},
        {"byte string not UTF-8", depth_map().set("side", enc_bin("b\xFFid")).bytes(), "\"side\": byte string is not valid UTF-8"},
        {"string not UTF-8", depth_map().add("exchange", enc_str("\xC0\xAF")).bytes(), "\"exchange\": string is not valid UTF-8"},
        {"repeated seq", depth_map().add("seq", enc_uint(6)).bytes(), "repeated key \"seq\""},
        {"repeated body field", depth_map().add("price", enc_f64(1.5)).bytes(), "repeated key \"price\""},
        {"repeated unknown key", depth_map().add("note", enc_nil()).add("note", enc_nil()).bytes(), "repeated key \"note\""},
        {"integer key", Pack().map(1).unsigned_int(1).unsigned_int(2).bytes, "map key is an integer"},
        {"trailing byte", trailing, "1 unexpected bytes"},
        {"truncated", Bytes(valid.begin(), valid.end() - 1), "truncated"},
        {"unused byte 0xc1", Pack().map(1).str("seq").raw({0xc1}).bytes, "0xc1"},
        {"entry of 3", snapshot_with_bid(entry_array(3)), "\"bids\"[0]: entry has 3 elements"},
        {"entry of 6", snapshot_with_bid(entry_array(6)), "entry has 6 elements"},
        {"entry not a container", snapshot_with_bid(enc_uint(3)), "\"bids\"[0]: entry is an integer"},
        {"entry with repeated side",
         snapshot_with_bid(Pack().map(5).str("position").unsigned_int(0).str("side").str("bid").str("price")
                               .f64(1).str("size").unsigned_int(1).str("side").str("ask").bytes),
         "\"bids\"[0]: repeated key \"side\""},
        {"entry map without price",
         snapshot_with_bid(Pack().map(3).str("position").unsigned_int(0).str("side").str("bid").str("size")
                               .unsigned_int(1).bytes),
         "\"bids\"[0]: \"price\": missing"},
        {"entry float size",
         snapshot_with_bid(Pack().array(4).unsigned_int(0).str("bid").f64(1).f64(1).bytes), "\"bids\"[0]: \"size\""},
        {"bids not an array", [] {
             MapBuilder m;
             m.add("seq", enc_uint(1)).add("type", enc_str("snapshot")).add("symbol", enc_str("ABC"));
             return m.add("bids", enc_nil()).add("asks", Pack().array(0).bytes).bytes();
         }(), "\"bids\": expected an array"},
        // Figures that no book, tape or file may show: the message is undecodable.
        {"negative size", depth_map().set("size", enc_int(-500)).bytes(), "\"size\": -500 is not a size"},
        {"size of int64 min", depth_map().set("size", enc_int(std::numeric_limits<std::int64_t>::min())).bytes(),
         "\"size\": -9223372036854775808 is not a size"},
        {"size above 2^53", depth_map().set("size", enc_uint((1ULL << 53) + 1)).bytes(),
         "\"size\": 9007199254740993 is not a size"},
        {"negative price", depth_map().set("price", enc_int(-3)).bytes(), "\"price\": -3 is not a price"},
        {"price 1e308", depth_map().set("price", enc_f64(1e308)).bytes(), "\"price\": 1e+308 is not a price"},
        {"infinite price", depth_map().set("price", enc_f64(std::numeric_limits<double>::infinity())).bytes(),
         "\"price\": inf is not a price"},
        {"NaN price", depth_map().set("price", enc_f64(std::numeric_limits<double>::quiet_NaN())).bytes(),
         "\"price\": nan is not a price"},
        {"trade of negative size", [] {
             MapBuilder m;
             m.add("seq", enc_uint(2)).add("type", enc_str("trade")).add("symbol", enc_str("ABC"));
             m.add("time", enc_str("09:30:00")).add("price", enc_f64(10.5)).add("size", enc_int(-1));
             return m.bytes();
         }(), "\"size\": -1 is not a size"},
        {"trade at an infinite price", [] {
             MapBuilder m;
             m.add("seq", enc_uint(2)).add("type", enc_str("trade")).add("symbol", enc_str("ABC"));
             m.add("time", enc_str("09:30:00")).add("price", enc_f64(-std::numeric_limits<double>::infinity()));
             return m.add("size", enc_uint(5)).bytes();
         }(), "\"price\": -inf is not a price"},
        {"entry of negative size", snapshot_with_bid(Pack().array(4).unsigned_int(0).str("bid").f64(1).signed_int(-7).bytes),
         "\"bids\"[0]: \"size\": -7 is not a size"},
        {"entry at an infinite price",
         snapshot_with_bid(Pack().array(4).unsigned_int(0).str("bid").f64(std::numeric_limits<double>::infinity())
                               .unsigned_int(1).bytes),
         "\"bids\"[0]: \"price\": inf is not a price"},
        {"integer indicator", [] {
             const Bytes one = enc_uint(1);
             return luld_with_indicator(&one);
         }(), "\"indicator\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = decode(c.bytes);
        ASSERT_FALSE(got.has_value());
        EXPECT_NE(got.error().find(c.fragment), std::string::npos) << got.error();
    }
}

TEST(DecodeEnvelope, EveryProperPrefixIsRejected) {
    L2Envelope snapshot{3, l2::Snapshot{"ABC", {entry(0, "bid", 1.25, 5, "X")}, {entry(1, "ask", 1.5, 6)}}};
    for (const auto& e : {env(5, abc_depth()), snapshot}) {
        const Bytes full = encode_envelope(e, EntryForm::array);
        ASSERT_TRUE(decode(full).has_value());
        for (std::size_t n = 0; n < full.size(); ++n) {
            SCOPED_TRACE(n);
            EXPECT_FALSE(decode(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n))).has_value());
        }
    }
}

TEST(DecodeEnvelope, ForgedCountsFailFast) {
    // A map or array header that promises billions of elements must end in a
    // truncation error, not a huge allocation or a long walk.
    const Bytes huge_map = {0xdf, 0xff, 0xff, 0xff, 0xff};
    auto snap = MapBuilder{};
    snap.add("seq", enc_uint(1)).add("type", enc_str("snapshot")).add("symbol", enc_str("A"));
    snap.add("bids", {0xdd, 0xff, 0xff, 0xff, 0xff});
    for (const auto& b : {huge_map, snap.bytes(), Pack().map(1).str("x").raw({0xdd, 0xff, 0xff, 0xff, 0xff}).bytes}) {
        const auto got = decode(b);
        ASSERT_FALSE(got.has_value());
        EXPECT_NE(got.error().find("truncated"), std::string::npos) << got.error();
    }
}

// The same map with its pairs in reverse order, re-packed by msgpack-cxx.
Bytes reverse_top_level_keys(const Bytes& bytes) {
    const auto handle = msgpack::unpack(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    msgpack::object top = handle.get();
    std::reverse(top.via.map.ptr, top.via.map.ptr + top.via.map.size);
    msgpack::sbuffer out;
    msgpack::pack(out, top);
    return Bytes(out.data(), out.data() + out.size());
}

TEST(DecodeEnvelope, RoundTripsEveryKindFromTheEncoder) {
    const L2Envelope all[] = {
        env(1, l2::Depth{"ABC", 4, 2, "ask", 10.01, 300, "ARCA"}),
        env(2, l2::Trade{"ABC", "09:30:01", 10.02, 50, "NSDQ"}),
        env(3, l2::RtVolume{"ABC", 123456.0, 10.015}),
        env(4, l2::ContractInfo{"ABC", "ABC Corp", "Technology", "Software"}),
        env(5, l2::Snapshot{"ABC", {entry(0, "bid", 10.0, 100, "IEX")}, {entry(0, "ask", 10.05, 200)}}),
        env(6, l2::DepthStatus{"ABC", "depth feed restarted"}),
        env(7, l2::Luld{"ABC", 11.0, 9.0, std::string("A")}),
        env(8, l2::Luld{"ABC", 11.0, 9.0, std::nullopt}),
    };
    for (const auto& e : all) {
        SCOPED_TRACE(e.message.index());
        for (const auto form : {EntryForm::map, EntryForm::array}) {
            const Bytes bytes = encode_envelope(e, form);
            const auto got = decode(bytes);
            ASSERT_TRUE(got.has_value()) << got.error();
            EXPECT_EQ(*got, e);
            // Body keys ahead of "type" take another path through the decoder.
            const auto reversed = decode(reverse_top_level_keys(bytes));
            ASSERT_TRUE(reversed.has_value()) << reversed.error();
            EXPECT_EQ(*reversed, e);
        }
    }
}

}  // namespace
}  // namespace ladderscope
