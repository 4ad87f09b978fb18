#pragma once
// A forward-only reader of MessagePack wire values over a byte span: reads one
// value head at a time and can skip whole values without building objects.
// The relay decoder walks an envelope with it in place, so a depth message
// costs no allocation beyond the strings it keeps.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace ladderscope::mpk {

// What a head announces. Integers are split by sign, not by wire format: a
// non-negative value sent in a signed format is `uint`.
enum class Kind : std::uint8_t { nil, boolean, uint, nint, float32, float64, str, bin, array, map, ext };

// The value kind as a phrase for error texts ("an integer", "a map", ...).
const char* describe(Kind kind) noexcept;

struct Head {
    Kind kind = Kind::nil;
    std::uint64_t u = 0;  // uint value; str/bin/ext byte length; array/map element count
    std::int64_t i = 0;   // nint value
    double f = 0.0;       // float32 (converted) or float64 value
    const std::uint8_t* data = nullptr;  // str/bin payload
};

enum class Status : std::uint8_t { ok, truncated, invalid_byte };

class Cursor {
public:
    explicit Cursor(std::span<const std::uint8_t> bytes) noexcept
        : begin_(bytes.data()), p_(bytes.data()), end_(bytes.data() + bytes.size()) {}

    std::size_t offset() const noexcept { return static_cast<std::size_t>(p_ - begin_); }
    void seek(std::size_t offset) noexcept { p_ = begin_ + offset; }
    std::size_t remaining() const noexcept { return static_cast<std::size_t>(end_ - p_); }
    bool at_end() const noexcept { return p_ == end_; }
    // The byte that made the last read fail with invalid_byte.
    std::uint8_t last_byte() const noexcept { return p_ == begin_ ? 0 : p_[-1]; }

    // Reads the head of the next value. A str, bin or ext payload is consumed
    // with its head (and bounds-checked); array and map elements are not.
    // The one-byte forms that make up most of an envelope (short strings and
    // small integers) are read inline; the rest go through next_other().
    Status next(Head& h) noexcept {
        if (p_ == end_) return Status::truncated;
        const std::uint8_t c = *p_;
        if (c <= 0x7f) {
            ++p_;
            h.kind = Kind::uint;
            h.u = c;
            return Status::ok;
        }
        if ((c & 0xe0) == 0xa0) {
            ++p_;
            return payload(h, Kind::str, c & 0x1fu);
        }
        return next_other(h);
    }

    // Skips one complete value, nested elements included, without recursion.
    Status skip() noexcept;

private:
    Status next_other(Head& h) noexcept;
    bool take(std::size_t n, const std::uint8_t*& at) noexcept {
        if (remaining() < n) return false;
        at = p_;
        p_ += n;
        return true;
    }
    template <class T>
    bool load_be(T& out) noexcept {
        const std::uint8_t* at;
        if (!take(sizeof(T), at)) return false;
        T v;
        std::memcpy(&v, at, sizeof(T));
        if constexpr (sizeof(T) == 2) v = static_cast<T>(__builtin_bswap16(static_cast<std::uint16_t>(v)));
        if constexpr (sizeof(T) == 4) v = static_cast<T>(__builtin_bswap32(static_cast<std::uint32_t>(v)));
        if constexpr (sizeof(T) == 8) v = static_cast<T>(__builtin_bswap64(static_cast<std::uint64_t>(v)));
        out = v;
        return true;
    }
    Status payload(Head& h, Kind kind, std::uint64_t length) noexcept {
        h.kind = kind;
        h.u = length;
        if (remaining() < length) return Status::truncated;
        h.data = p_;
        p_ += length;
        return Status::ok;
    }
    template <class T>
    Status length_payload(Head& h, Kind kind) noexcept {
        T n;
        if (!load_be(n)) return Status::truncated;
        return payload(h, kind, n);
    }
    template <class T>
    Status unsigned_head(Head& h, Kind kind) noexcept {
        T n;
        if (!load_be(n)) return Status::truncated;
        h.kind = kind;
        h.u = n;
        return Status::ok;
    }
    template <class T>
    Status signed_int(Head& h) noexcept {
        T v;
        if (!load_be(v)) return Status::truncated;
        set_int(h, v);
        return Status::ok;
    }
    static void set_int(Head& h, std::int64_t v) noexcept {
        if (v < 0) {
            h.kind = Kind::nint;
            h.i = v;
        } else {
            h.kind = Kind::uint;
            h.u = static_cast<std::uint64_t>(v);
        }
    }

    const std::uint8_t* begin_;
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

// Kept out of line so that next() stays small enough to inline.
[[gnu::noinline]] inline Status Cursor::next_other(Head& h) noexcept {
    const std::uint8_t c = *p_++;
    if (c <= 0x7f) {
        h.kind = Kind::uint;
        h.u = c;
        return Status::ok;
    }
    if (c >= 0xe0) {
        h.kind = Kind::nint;
        h.i = static_cast<std::int8_t>(c);
        return Status::ok;
    }
    if (c <= 0x8f) {
        h.kind = Kind::map;
        h.u = c & 0x0fu;
        return Status::ok;
    }
    if (c <= 0x9f) {
        h.kind = Kind::array;
        h.u = c & 0x0fu;
        return Status::ok;
    }
    if (c <= 0xbf) return payload(h, Kind::str, c & 0x1fu);
    switch (c) {
        case 0xc0: h.kind = Kind::nil; return Status::ok;
        case 0xc2: h.kind = Kind::boolean; h.u = 0; return Status::ok;
        case 0xc3: h.kind = Kind::boolean; h.u = 1; return Status::ok;
        case 0xc4: return length_payload<std::uint8_t>(h, Kind::bin);
        case 0xc5: return length_payload<std::uint16_t>(h, Kind::bin);
        case 0xc6: return length_payload<std::uint32_t>(h, Kind::bin);
        case 0xc7:
        case 0xc8:
        case 0xc9: {
            std::uint32_t n = 0;
            bool ok;
            if (c == 0xc7) {
                std::uint8_t n8;
                ok = load_be(n8);
                n = n8;
            } else if (c == 0xc8) {
                std::uint16_t n16;
                ok = load_be(n16);
                n = n16;
            } else {
                ok = load_be(n);
            }
            if (!ok) return Status::truncated;
            return payload(h, Kind::ext, std::uint64_t{n} + 1);  // type byte + data
        }
        case 0xca: {
            std::uint32_t bits;
            if (!load_be(bits)) return Status::truncated;
            float v;
            std::memcpy(&v, &bits, sizeof v);
            h.kind = Kind::float32;
            h.f = v;
            return Status::ok;
        }
        case 0xcb: {
            std::uint64_t bits;
            if (!load_be(bits)) return Status::truncated;
            h.kind = Kind::float64;
            std::memcpy(&h.f, &bits, sizeof h.f);
            return Status::ok;
        }
        case 0xcc: return unsigned_head<std::uint8_t>(h, Kind::uint);
        case 0xcd: return unsigned_head<std::uint16_t>(h, Kind::uint);
        case 0xce: return unsigned_head<std::uint32_t>(h, Kind::uint);
        case 0xcf: return unsigned_head<std::uint64_t>(h, Kind::uint);
        case 0xd0: return signed_int<std::int8_t>(h);
        case 0xd1: return signed_int<std::int16_t>(h);
        case 0xd2: return signed_int<std::int32_t>(h);
        case 0xd3: return signed_int<std::int64_t>(h);
        case 0xd4: return payload(h, Kind::ext, 2);
        case 0xd5: return payload(h, Kind::ext, 3);
        case 0xd6: return payload(h, Kind::ext, 5);
        case 0xd7: return payload(h, Kind::ext, 9);
        case 0xd8: return payload(h, Kind::ext, 17);
        case 0xd9: return length_payload<std::uint8_t>(h, Kind::str);
        case 0xda: return length_payload<std::uint16_t>(h, Kind::str);
        case 0xdb: return length_payload<std::uint32_t>(h, Kind::str);
        case 0xdc: return unsigned_head<std::uint16_t>(h, Kind::array);
        case 0xdd: return unsigned_head<std::uint32_t>(h, Kind::array);
        case 0xde: return unsigned_head<std::uint16_t>(h, Kind::map);
        case 0xdf: return unsigned_head<std::uint32_t>(h, Kind::map);
        default: return Status::invalid_byte;  // 0xc1, never used by MessagePack
    }
}

inline Status Cursor::skip() noexcept {
    std::uint64_t pending = 1;
    while (pending != 0) {
        Head h;
        if (const Status s = next(h); s != Status::ok) return s;
        --pending;
        if (h.kind == Kind::array) pending += h.u;
        if (h.kind == Kind::map) pending += 2 * h.u;
        // Every value takes at least one byte: a count beyond what is left can
        // only end in truncation, so say so now instead of walking to the end.
        if (pending > remaining()) return Status::truncated;
    }
    return Status::ok;
}

inline const char* describe(Kind kind) noexcept {
    switch (kind) {
        case Kind::nil: return "nil";
        case Kind::boolean: return "a boolean";
        case Kind::uint: return "an integer";
        case Kind::nint: return "a negative integer";
        case Kind::float32: return "a 32-bit float";
        case Kind::float64: return "a float";
        case Kind::str: return "a string";
        case Kind::bin: return "a byte string";
        case Kind::array: return "an array";
        case Kind::map: return "a map";
        case Kind::ext: return "an extension value";
    }
    return "an unknown value";
}

}  // namespace ladderscope::mpk
