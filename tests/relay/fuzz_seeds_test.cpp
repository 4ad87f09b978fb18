// The seed corpus of the decode_envelope fuzzer: one valid envelope of every
// kind and of every wire form the decoder accepts. The test checks that each
// seed decodes; with LADDERSCOPE_WRITE_FUZZ_CORPUS=<dir> set it also writes
// them there (see tests/fuzz/decode_envelope_fuzzer.cpp).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "msgpack_builder.hpp"
#include "relay/envelope_decoder.hpp"
#include "tools/l2_encoding/l2_encoder.hpp"

namespace ladderscope {
namespace {

using namespace ladderscope::testing;

std::vector<std::pair<std::string, Bytes>> seeds() {
    const std::vector<SnapshotEntry> bids = {{0, "bid", 10.00, 300, "NSDQ"}, {1, "bid", 9.99, 100, "ARCA"}};
    const std::vector<SnapshotEntry> asks = {{0, "ask", 10.01, 200, "EDGX"}, {1, "ask", 10.02, 500, ""}};
    std::vector<std::pair<std::string, Bytes>> out = {
        {"depth", encode_envelope({1, l2::Depth{"ABAT", 0, 0, "bid", 10.0, 300, "NSDQ"}})},
        {"depth-delete-ask", encode_envelope({2, l2::Depth{"ABAT", 3, 2, "ask", 10.05, 0, "MEMX"}})},
        {"trade", encode_envelope({3, l2::Trade{"ABAT", "09:30:00", 10.01, 100, "IEX"}})},
        {"rt-volume", encode_envelope({4, l2::RtVolume{"ABAT", 1234567.0, 10.004}})},
        {"contract-info", encode_envelope({5, l2::ContractInfo{"ABAT", "American Battery", "Industrial", "Metals"}})},
        {"snapshot-map-entries", encode_envelope({6, l2::Snapshot{"ABAT", bids, asks}})},
        {"snapshot-array-entries", encode_envelope({7, l2::Snapshot{"ABAT", bids, asks}}, EntryForm::array)},
        {"depth-status", encode_envelope({8, l2::DepthStatus{"ABAT", "market depth reset"}})},
        {"luld", encode_envelope({9, l2::Luld{"ABAT", 11.0, 9.0, std::string("A")}})},
        {"luld-nil-indicator", encode_envelope({10, l2::Luld{"ABAT", 11.0, 9.0, std::nullopt}})},
    };
    auto with_type = [](Bytes type) { return depth_map().set("type", std::move(type)).bytes(); };
    out.emplace_back("type-byte-string", with_type(enc_bin("depth")));
    out.emplace_back("type-index", with_type(enc_uint(0)));
    out.emplace_back("depth-odd-numbers", depth_map()
                                              .set("price", enc_f32(2.5f))
                                              .set("size", Pack().uint64_wide(100).bytes)
                                              .set("seq", Pack().uint64_wide(~0ULL).bytes)
                                              .set("operation", enc_int(-1))
                                              .add("exchange", enc_bin("NSDQ"))
                                              .add("unknown", Pack().map(1).str("nested").array(1).nil().bytes)
                                              .bytes());
    MapBuilder mixed;
    mixed.add("seq", enc_uint(11)).add("type", enc_uint(4)).add("symbol", enc_str("ABAT"));
    Pack entries;
    entries.array(2);
    entries.array(4).unsigned_int(2).str("bid").f64(9.98).unsigned_int(50);
    entries.map(4).str("side").str("ask").str("size").unsigned_int(7).str("position").unsigned_int(4).str("price")
        .unsigned_int(10);
    mixed.add("bids", entries.bytes).add("asks", Pack().array(0).bytes);
    out.emplace_back("snapshot-mixed-entries", mixed.bytes());
    return out;
}

TEST(FuzzSeeds, EverySeedDecodes) {
    const char* dir = std::getenv("LADDERSCOPE_WRITE_FUZZ_CORPUS");
    int index = 0;
    for (const auto& [name, bytes] : seeds()) {
        SCOPED_TRACE(name);
        const auto decoded = decode_envelope(bytes);
        EXPECT_TRUE(decoded.has_value()) << decoded.error();
        if (dir == nullptr) continue;
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "%02d-", index++);
        std::ofstream file(std::filesystem::path(dir) / (prefix + name + ".msgpack"), std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(file.good());
    }
}

}  // namespace
}  // namespace ladderscope
