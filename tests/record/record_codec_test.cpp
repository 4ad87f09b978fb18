#include "record/record_codec.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <msgpack.hpp>

#include "recording_fixtures.hpp"

namespace ladderscope {
namespace {

using namespace ladderscope::testing;
using ::testing::HasSubstr;

Bytes encode(const Record& r) {
    Bytes out;
    append_record(out, r);
    return out;
}

TEST(RecordCodec, EveryKindRoundTripsInOneStream) {
    const auto records = one_of_each_kind();
    Bytes stream;
    for (const auto& r : records) append_record(stream, r);
    std::size_t offset = 0;
    for (const auto& expected : records) {
        SCOPED_TRACE(record_kind_name(kind_of(expected)));
        auto decoded = decode_record(stream, offset);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(*decoded, expected);
    }
    EXPECT_EQ(offset, stream.size());
    auto past_end = decode_record(stream, offset);
    EXPECT_FALSE(past_end);
}

TEST(RecordCodec, HeaderRoundTrips) {
    const Record header = sample_header();
    const Bytes bytes = encode(header);
    std::size_t offset = 0;
    auto decoded = decode_record(bytes, offset);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, header);
}

// msgpack-cxx on its own would write 100.0 as the integer 100 and -0.0 as 0:
// prices must stay float64, bit for bit, for other readers of the format.
TEST(RecordCodec, FloatsStayFloat64) {
    RecordedDepth d = sample_depth(1, 0);
    d.operation.price = 100.0;
    const Bytes bytes = encode(d);
    const Bytes float64_100 = {0xcb, 0x40, 0x59, 0, 0, 0, 0, 0, 0};
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), float64_100.begin(), float64_100.end()), bytes.end());

    d.operation.price = -0.0;
    const Bytes negative_zero = encode(d);
    std::size_t offset = 0;
    auto decoded = decode_record(negative_zero, offset);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_TRUE(std::signbit(std::get<RecordedDepth>(*decoded).operation.price));
}

// Every cut of a record is an error and leaves the offset where it was.
TEST(RecordCodec, EveryTruncationIsAnError) {
    for (const auto& r : one_of_each_kind()) {
        SCOPED_TRACE(record_kind_name(kind_of(r)));
        const Bytes bytes = encode(r);
        for (std::size_t n = 0; n < bytes.size(); ++n) {
            std::size_t offset = 0;
            auto decoded = decode_record(std::span(bytes).first(n), offset);
            ASSERT_FALSE(decoded) << "cut at " << n;
            EXPECT_EQ(offset, 0u);
        }
    }
}

// ---- malformed records: a valid record with one thing changed ----

using Mutation = std::function<void(msgpack::object& top, msgpack::zone& zone)>;

msgpack::object& at(msgpack::object& o, const std::vector<std::uint32_t>& path) {
    msgpack::object* p = &o;
    for (auto i : path) p = &p->via.array.ptr[i];
    return *p;
}

template <class T>
Mutation set(std::vector<std::uint32_t> path, T value) {
    return [=](msgpack::object& top, msgpack::zone& zone) { at(top, path) = msgpack::object(value, zone); };
}

Mutation set_map(std::vector<std::uint32_t> path) {
    return [=](msgpack::object& top, msgpack::zone&) {
        msgpack::object& o = at(top, path);
        o.type = msgpack::type::MAP;
        o.via.map.size = 0;
        o.via.map.ptr = nullptr;
    };
}

Mutation drop_last(std::vector<std::uint32_t> path) {
    return [=](msgpack::object& top, msgpack::zone&) { --at(top, path).via.array.size; };
}

// Appends `count` copies of the array's last element.
Mutation repeat_last(std::vector<std::uint32_t> path, std::uint32_t count) {
    return [=](msgpack::object& top, msgpack::zone& zone) {
        msgpack::object& a = at(top, path);
        const std::uint32_t n = a.via.array.size;
        auto* grown = static_cast<msgpack::object*>(zone.allocate_align(sizeof(msgpack::object) * (n + count)));
        for (std::uint32_t i = 0; i < n + count; ++i) grown[i] = a.via.array.ptr[i < n ? i : n - 1];
        a.via.array.ptr = grown;
        a.via.array.size = n + count;
    };
}

// Packs `o` back as the record encoder would: floats stay float64 (msgpack-cxx
// would write a whole-number float as an integer).
void repack(msgpack::packer<msgpack::sbuffer>& p, msgpack::sbuffer& out, const msgpack::object& o) {
    switch (o.type) {
        case msgpack::type::FLOAT32:
        case msgpack::type::FLOAT64: {
            std::uint64_t bits;
            std::memcpy(&bits, &o.via.f64, sizeof bits);
            char bytes[9] = {static_cast<char>(0xcb)};
            for (int i = 0; i < 8; ++i) bytes[1 + i] = static_cast<char>(bits >> (56 - 8 * i));
            out.write(bytes, sizeof bytes);
            return;
        }
        case msgpack::type::ARRAY:
            p.pack_array(o.via.array.size);
            for (std::uint32_t i = 0; i < o.via.array.size; ++i) repack(p, out, o.via.array.ptr[i]);
            return;
        default: p.pack(o); return;
    }
}

Bytes mutated(const Record& r, const Mutation& mutate) {
    const Bytes bytes = encode(r);
    msgpack::zone zone;
    msgpack::object top = msgpack::unpack(zone, reinterpret_cast<const char*>(bytes.data()), bytes.size());
    mutate(top, zone);
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    repack(packer, buffer, top);
    return Bytes(buffer.data(), buffer.data() + buffer.size());
}

struct Malformed {
    const char* name;
    Record base;
    Mutation mutate;
    const char* error;
};

TEST(RecordCodec, MalformedRecordsAreClearErrors) {
    const Record depth = sample_depth(1, 0);
    const Record health = RecordedHealth{8, HealthChange::gap, 3, FeedLink::up};
    const Record company = RecordedCompany{4, CompanyInfo{"A", "B", "C"}};
    const Record keyframe = sample_keyframe(5);
    const Record trade = RecordedTrade{6, TradeRecord{"09:30:00", 10.5, 100, "IEX"}};
    const std::uint64_t over_int64 = std::uint64_t{1} << 63;
    const std::string not_utf8 = "N\xffSDQ";
    // Keyframe fields: 2 bids, 3 asks, 4 statistics, 5 volume, 6 tape, 7 LULD, 8 company, 9 depth status.
    const Malformed cases[] = {
        {"not an array", depth, set<int>({}, 1), "a record is an integer, expected an array"},
        {"empty", depth, set<std::vector<int>>({}, {}), "a record is an empty array"},
        {"unknown kind", depth, set<int>({0}, 10), "unknown record kind 10"},
        {"tick with a field", RecordedTick{3}, repeat_last({}, 1), "depth tick record has 3 fields, expected 2"},
        {"kind as text", depth, set<std::string>({0}, "depth"), "kind is a string, expected an integer"},
        {"missing field", depth, drop_last({}), "depth record has 7 fields, expected 8"},
        {"extra field", health, repeat_last({}, 1), "feed health record has 6 fields, expected 5"},
        {"price as text", depth, set<std::string>({3}, "10.00"), "price is a string, expected a float"},
        {"price as integer", depth, set<int>({3}, 10), "price is an integer, expected a float"},
        {"side 2", depth, set<int>({6}, 2), "side is out of range"},
        {"operation 3", depth, set<int>({7}, 3), "operation is out of range"},
        {"position over int32", depth, set<std::int64_t>({5}, std::int64_t{1} << 31), "position is out of range"},
        {"t_ns over int64", depth, set<std::uint64_t>({1}, over_int64), "t_ns is out of range"},
        {"negative missed count", health, set<int>({3}, -1), "missed is out of range"},
        {"link 3", health, set<int>({4}, 3), "link is out of range"},
        {"maker not UTF-8", depth, set<std::string>({2}, not_utf8), "market maker is not valid UTF-8"},
        {"a map", depth, set_map({2}), "a record holds a map"},
        {"company details short", company, drop_last({2}), "company record company has 2 fields, expected 3"},
        {"company as text", company, set<std::string>({2}, "ABAT"), "company is a string, expected nil or an array"},
        {"keyframe row without position", keyframe, drop_last({2, 1}), "bids row 1 has 3 fields, expected 4"},
        {"keyframe row size as float", keyframe, set<double>({3, 0, 2}, 1.5), "size is a float, expected an integer"},
        {"pressure window too long", keyframe, repeat_last({4, 1}, 18), "pressure history holds 21 values, at most 20"},
        {"imbalance 5 too long", keyframe, repeat_last({4, 2}, 4), "imbalance 5 holds 6 values, at most 5"},
        {"tick direction 0", keyframe, set<int>({4, 8, 0}, 0), "a tick direction is neither 1 nor -1"},
        {"last best bid as text", keyframe, set<std::string>({4, 0}, "10"), "last best bid is a string"},
        {"volume without vwap", keyframe, drop_last({5}), "keyframe record volume has 1 fields, expected 2"},
        {"tape trade without exchange", keyframe, drop_last({6, 0}), "tape trade 0 has 3 fields, expected 4"},
        {"LULD as text", keyframe, set<std::string>({7}, "11/9"), "LULD band is a string, expected nil or an array"},
        {"two company messages", keyframe, repeat_last({8}, 1), "company holds 2 values, at most 1"},
        {"depth status nil", keyframe, set<msgpack::type::nil_t>({9}, {}), "depth status is nil, expected a string"},
        // Figures no live source would hand on (book/sound_figures.hpp).
        {"negative size", depth, set<int>({4}, -500), "depth record: size is out of range"},
        {"size above 2^53", depth, set<std::int64_t>({4}, (std::int64_t{1} << 53) + 1), "size is out of range"},
        {"negative price", depth, set<double>({3}, -0.5), "depth record: price is out of range"},
        {"price 1e308", depth, set<double>({3}, 1e308), "price is out of range"},
        {"infinite price", depth, set<double>({3}, std::numeric_limits<double>::infinity()), "price is out of range"},
        {"trade of negative size", trade, set<std::int64_t>({4}, std::numeric_limits<std::int64_t>::min()),
         "trade record: size is out of range"},
        {"trade at a NaN price", trade, set<double>({3}, std::numeric_limits<double>::quiet_NaN()),
         "trade record: price is out of range"},
        {"keyframe row at an infinite price", keyframe, set<double>({2, 0, 1}, std::numeric_limits<double>::infinity()),
         "bids row 0: price is out of range"},
        {"tape trade of negative size", keyframe, set<int>({6, 0, 2}, -5), "tape trade 0: size is out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = mutated(c.base, c.mutate);
        std::size_t offset = 0;
        auto decoded = decode_record(bytes, offset);
        ASSERT_FALSE(decoded);
        EXPECT_THAT(decoded.error(), HasSubstr(c.error));
        EXPECT_EQ(offset, 0u);
    }
}

TEST(RecordCodec, BadBytesAreErrorsWithoutAllocatingWhatTheyClaim) {
    const struct {
        const char* name;
        Bytes bytes;
        const char* error;
    } cases[] = {
        {"array of 4 billion", {0xdd, 0xff, 0xff, 0xff, 0xff, 0x01}, "a record is cut short"},
        {"string of 4 GiB", {0x92, 0x05, 0xdb, 0xff, 0xff, 0xff, 0xff, 'x'}, "a record is cut short"},
        {"never-used byte", {0xc1}, "a record is not MessagePack"},
        {"nested too deep", {0x91, 0x91, 0x91, 0x91, 0x91, 0x90}, "a record is nested too deeply"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t offset = 0;
        auto decoded = decode_record(c.bytes, offset);
        ASSERT_FALSE(decoded);
        EXPECT_THAT(decoded.error(), HasSubstr(c.error));
    }
}

TEST(RecordCodec, IndexEntryRoundTripsAndRejectsAnIndexBlock) {
    const BlockEntry entry{(std::uint64_t{1} << 40) + 3, BlockKind::keyframe, 1, -5, 7};
    Bytes bytes;
    append_index_entry(bytes, entry);
    std::size_t offset = 0;
    auto decoded = decode_index_entry(bytes, offset);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, entry);
    EXPECT_EQ(offset, bytes.size());

    Bytes listed_index;
    append_index_entry(listed_index, BlockEntry{100, BlockKind::index, 1, 0, 0});
    offset = 0;
    auto refused = decode_index_entry(listed_index, offset);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), HasSubstr("block kind is out of range"));
}

TEST(RecordCodec, TellsTextsTheReaderWouldRefuse) {
    for (const auto& r : one_of_each_kind()) EXPECT_TRUE(texts_are_utf8(r));
    Keyframe k = sample_keyframe(1);
    k.tape.back().exchange = "\xc3";  // a cut two-byte sequence
    EXPECT_FALSE(texts_are_utf8(k));
    RecordedCompany company{1, CompanyInfo{"ok", "\xed\xa0\x80", "ok"}};  // a surrogate
    EXPECT_FALSE(texts_are_utf8(company));
}

}  // namespace
}  // namespace ladderscope
