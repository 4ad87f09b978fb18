// libFuzzer target for the relay envelope decoder: any byte string must either
// decode or give an error text, never crash, hang, leak or hit undefined
// behaviour, and a decoded message must carry only valid UTF-8 text. What the
// decoder accepts is also checked against msgpack-cxx's own parser: one whole
// map, with the same "seq".
//
// Run: scripts/fuzz [seconds]
//
// The seed corpus in tests/fuzz/corpus/decode_envelope holds one valid
// envelope of every kind and wire form; it is written by a test in
// tests/relay/fuzz_seeds_test.cpp. To regenerate it after a format change:
//
//   ninja -C <build-dir> tests_relay
//   rm -f tests/fuzz/corpus/decode_envelope/*
//   LADDERSCOPE_WRITE_FUZZ_CORPUS=tests/fuzz/corpus/decode_envelope \
//       <build-dir>/tests/tests_relay --gtest_filter='FuzzSeeds.*'
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <msgpack.hpp>

#include "base/utf8.hpp"
#include "relay/envelope_decoder.hpp"

namespace {

using namespace ladderscope;

void require(bool condition) {
    if (!condition) __builtin_trap();
}

void require_text(const std::string& text) { require(is_valid_utf8(text)); }

void check_entries(const std::vector<SnapshotEntry>& entries) {
    for (const auto& e : entries) {
        require_text(e.side);
        require_text(e.exchange);
    }
}

void check_texts(const L2Message& message) {
    std::visit(
        [](const auto& m) {
            using M = std::decay_t<decltype(m)>;
            require_text(m.symbol);
            if constexpr (std::is_same_v<M, l2::Depth>) {
                require_text(m.side);
                require_text(m.exchange);
            } else if constexpr (std::is_same_v<M, l2::Trade>) {
                require_text(m.time);
                require_text(m.exchange);
            } else if constexpr (std::is_same_v<M, l2::ContractInfo>) {
                require_text(m.long_name);
                require_text(m.industry);
                require_text(m.category);
            } else if constexpr (std::is_same_v<M, l2::Snapshot>) {
                check_entries(m.bids);
                check_entries(m.asks);
            } else if constexpr (std::is_same_v<M, l2::DepthStatus>) {
                require_text(m.message);
            } else if constexpr (std::is_same_v<M, l2::Luld>) {
                if (m.indicator) require_text(*m.indicator);
            }
        },
        message);
}

std::string_view key_text(const msgpack::object& key) {
    if (key.type == msgpack::type::STR) return {key.via.str.ptr, key.via.str.size};
    if (key.type == msgpack::type::BIN) return {key.via.bin.ptr, key.via.bin.size};
    return {};
}

// The same bytes through an independent parser: they must form exactly one
// map (nothing left over) whose "seq" is the decoded one.
void cross_check(const std::uint8_t* data, std::size_t size, const L2Envelope& env) {
    std::size_t offset = 0;
    const auto handle = msgpack::unpack(reinterpret_cast<const char*>(data), size, offset);
    require(offset == size);
    const msgpack::object& top = handle.get();
    require(top.type == msgpack::type::MAP);
    bool found = false;
    for (std::uint32_t i = 0; i < top.via.map.size; ++i) {
        const auto& kv = top.via.map.ptr[i];
        if (key_text(kv.key) != "seq") continue;
        require(!found);
        found = true;
        require(kv.val.type == msgpack::type::POSITIVE_INTEGER && kv.val.via.u64 == env.seq);
    }
    require(found);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto result = decode_envelope({data, size});
    if (!result) {
        // The error goes into a log line: it must say something, in clean text.
        require(!result.error().empty());
        require(is_valid_utf8(result.error()));
        return 0;
    }
    // Only a map (fixmap, map16, map32) can be an envelope.
    require(size > 0 && ((data[0] & 0xf0) == 0x80 || data[0] == 0xde || data[0] == 0xdf));
    check_texts(result->message);
    cross_check(data, size, *result);
    return 0;
}
