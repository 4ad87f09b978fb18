#pragma once
// Test helpers for writing MessagePack the way odd or hostile peers might:
// exact wire widths, floats that stay floats, byte strings, repeated keys, and
// envelopes assembled from (key, encoded value) pairs that a case can change.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <msgpack.hpp>

namespace ladderscope::testing {

using Bytes = std::vector<std::uint8_t>;

// Appends MessagePack values to a byte vector.
class Pack {
public:
    Pack& map(std::uint32_t pairs) { return with([&](auto& pk) { pk.pack_map(pairs); }); }
    Pack& array(std::uint32_t n) { return with([&](auto& pk) { pk.pack_array(n); }); }
    Pack& str(std::string_view s) {
        return with([&](auto& pk) {
            pk.pack_str(static_cast<std::uint32_t>(s.size()));
            pk.pack_str_body(s.data(), static_cast<std::uint32_t>(s.size()));
        });
    }
    Pack& bin(std::string_view s) {
        return with([&](auto& pk) {
            pk.pack_bin(static_cast<std::uint32_t>(s.size()));
            pk.pack_bin_body(s.data(), static_cast<std::uint32_t>(s.size()));
        });
    }
    Pack& unsigned_int(std::uint64_t v) { return with([&](auto& pk) { pk.pack_uint64(v); }); }
    Pack& signed_int(std::int64_t v) { return with([&](auto& pk) { pk.pack_int64(v); }); }
    Pack& uint64_wide(std::uint64_t v) { return with([&](auto& pk) { pk.pack_fix_uint64(v); }); }
    Pack& int8_wide(std::int8_t v) { return with([&](auto& pk) { pk.pack_fix_int8(v); }); }
    Pack& int64_wide(std::int64_t v) { return with([&](auto& pk) { pk.pack_fix_int64(v); }); }
    Pack& nil() { return with([&](auto& pk) { pk.pack_nil(); }); }
    Pack& boolean(bool b) { return with([&](auto& pk) { b ? pk.pack_true() : pk.pack_false(); }); }
    // msgpack-cxx writes integral floats as integers; these never do.
    Pack& f64(double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        bytes.push_back(0xcb);
        for (int i = 7; i >= 0; --i) bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
        return *this;
    }
    Pack& f32(float v) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        bytes.push_back(0xca);
        for (int i = 3; i >= 0; --i) bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
        return *this;
    }
    Pack& raw(const Bytes& b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }

    Bytes bytes;

private:
    struct Stream {
        Bytes& out;
        void write(const char* p, std::size_t n) { out.insert(out.end(), p, p + n); }
    };
    template <class F>
    Pack& with(F f) {
        Stream s{bytes};
        msgpack::packer<Stream> pk(s);
        f(pk);
        return *this;
    }
};

// One encoded value.
inline Bytes enc_str(std::string_view s) { return Pack().str(s).bytes; }
inline Bytes enc_bin(std::string_view s) { return Pack().bin(s).bytes; }
inline Bytes enc_uint(std::uint64_t v) { return Pack().unsigned_int(v).bytes; }
inline Bytes enc_int(std::int64_t v) { return Pack().signed_int(v).bytes; }
inline Bytes enc_f64(double v) { return Pack().f64(v).bytes; }
inline Bytes enc_f32(float v) { return Pack().f32(v).bytes; }
inline Bytes enc_nil() { return Pack().nil().bytes; }

// A map as an ordered list of (key, encoded value); keys may repeat.
struct MapBuilder {
    std::vector<std::pair<std::string, Bytes>> items;

    MapBuilder& add(std::string key, Bytes value) {
        items.emplace_back(std::move(key), std::move(value));
        return *this;
    }
    // Replaces the first value of `key`, or adds it.
    MapBuilder& set(const std::string& key, Bytes value) {
        for (auto& [k, v] : items) {
            if (k == key) {
                v = std::move(value);
                return *this;
            }
        }
        return add(key, std::move(value));
    }
    MapBuilder& remove(const std::string& key) {
        std::erase_if(items, [&](const auto& kv) { return kv.first == key; });
        return *this;
    }
    Bytes bytes() const {
        Pack p;
        p.map(static_cast<std::uint32_t>(items.size()));
        for (const auto& [k, v] : items) p.str(k).raw(v);
        return p.bytes;
    }
};

// {"seq": 5, "type": "depth", "symbol": "ABC", "position": 0, "operation": 0,
//  "side": "bid", "price": 1.5, "size": 100} — no "exchange".
inline MapBuilder depth_map() {
    MapBuilder m;
    m.add("seq", enc_uint(5)).add("type", enc_str("depth")).add("symbol", enc_str("ABC"));
    m.add("position", enc_uint(0)).add("operation", enc_uint(0)).add("side", enc_str("bid"));
    m.add("price", enc_f64(1.5)).add("size", enc_uint(100));
    return m;
}

}  // namespace ladderscope::testing
