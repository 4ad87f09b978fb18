// The envelope reader's conversions of single MessagePack values to field
// types, and the rows of a snapshot.
#include "relay/envelope_reader.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace ladderscope::envelope {

std::string printable(std::string_view text) {
    constexpr std::size_t kMax = 40;
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size() && i < kMax; ++i) {
        const char ch = text[i];
        out += (ch >= 0x20 && ch < 0x7f) ? ch : '?';
    }
    if (text.size() > kMax) out += "...";
    out += '"';
    return out;
}

bool Reader::fail_status(Status s) {
    if (s == Status::truncated) return fail("truncated data");
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned>(c_.last_byte()));
    return fail(std::string("invalid MessagePack byte ") + hex + " at offset " + std::to_string(c_.offset() - 1));
}

bool Reader::entries(const Head& list, Field f, std::vector<SnapshotEntry>& out) {
    if (list.kind != Kind::array) {
        return fail_field(f, std::string("expected an array, got ") + mpk::describe(list.kind));
    }
    // Each entry takes at least one byte, which bounds what a forged count
    // can make us reserve.
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(list.u, c_.remaining())));
    list_ = kFieldNames[f];
    for (index_ = 0; index_ < list.u; ++index_) {
        if (!entry(out.emplace_back())) return false;
    }
    list_ = nullptr;
    return true;
}

bool Reader::entry(SnapshotEntry& e) {
    Head h;
    if (!read(h)) return false;
    if (h.kind == Kind::map) return entry_map(h.u, e);
    if (h.kind == Kind::array) return entry_array(h.u, e);
    return fail(where() + "entry is " + mpk::describe(h.kind) + ", expected a map or an array");
}

bool Reader::entry_map(std::uint64_t pairs, SnapshotEntry& e) {
    std::uint32_t seen = 0;
    OtherKeys others;
    for (std::uint64_t k = 0; k < pairs; ++k) {
        std::string_view key;
        if (!read_key(key)) return false;
        const int f = field_of(key);
        if (f == kUnknownField || (kEntryFields & bit(f)) == 0) {
            if (!others.insert(key)) return fail(where() + "repeated key " + printable(key));
            if (!skip()) return false;
            continue;
        }
        if ((seen & bit(f)) != 0) return fail(where() + "repeated key \"" + kFieldNames[f] + "\"");
        seen |= bit(f);
        Head v;
        if (!read(v) || !set(e, static_cast<Field>(f), v)) return false;
    }
    if (const std::uint32_t missing = kEntryRequired & ~seen; missing != 0) {
        return fail_field(first_field(missing), "missing");
    }
    return true;
}

bool Reader::entry_array(std::uint64_t elements, SnapshotEntry& e) {
    if (elements < 4 || elements > 5) {
        return fail(where() + "entry has " + std::to_string(elements) + " elements, expected 4 or 5");
    }
    static constexpr Field kOrder[] = {kPosition, kSide, kPrice, kSize, kExchange};
    for (std::uint64_t i = 0; i < elements; ++i) {
        Head h;
        if (!read(h) || !set(e, kOrder[i], h)) return false;
    }
    return true;
}

bool Reader::set(SnapshotEntry& e, Field f, const Head& h) {
    switch (f) {
        case kPosition: return to_i32(h, f, e.position);
        case kSide: return to_text(h, f, e.side);
        case kPrice: return to_price(h, f, e.price);
        case kSize: return to_size(h, f, e.size);
        case kExchange: return to_text(h, f, e.exchange);
        default: return true;
    }
}

bool Reader::to_text(const Head& h, Field f, std::string& out) {
    if (h.kind != Kind::str && h.kind != Kind::bin) {
        return fail_field(f, std::string("expected a string, got ") + mpk::describe(h.kind));
    }
    if (!is_valid_utf8(h.data, h.u)) {
        return fail_field(f, h.kind == Kind::str ? "string is not valid UTF-8" : "byte string is not valid UTF-8");
    }
    // Every field is set once (repeats are refused), so `out` is empty and
    // appending is the cheapest way to fill it.
    out.clear();
    out.append(reinterpret_cast<const char*>(h.data), h.u);
    return true;
}

bool Reader::to_i32(const Head& h, Field f, std::int32_t& out) {
    constexpr auto lo = std::numeric_limits<std::int32_t>::min();
    constexpr auto hi = std::numeric_limits<std::int32_t>::max();
    if (h.kind == Kind::uint && h.u <= static_cast<std::uint64_t>(hi)) {
        out = static_cast<std::int32_t>(h.u);
        return true;
    }
    if (h.kind == Kind::nint && h.i >= lo) {
        out = static_cast<std::int32_t>(h.i);
        return true;
    }
    if (h.kind == Kind::uint) return fail_field(f, std::to_string(h.u) + " does not fit a 32-bit signed integer");
    if (h.kind == Kind::nint) return fail_field(f, std::to_string(h.i) + " does not fit a 32-bit signed integer");
    return fail_field(f, std::string("expected an integer, got ") + mpk::describe(h.kind));
}

bool Reader::to_i64(const Head& h, Field f, std::int64_t& out) {
    constexpr auto hi = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (h.kind == Kind::uint && h.u <= hi) {
        out = static_cast<std::int64_t>(h.u);
        return true;
    }
    if (h.kind == Kind::nint) {
        out = h.i;
        return true;
    }
    if (h.kind == Kind::uint) return fail_field(f, std::to_string(h.u) + " does not fit a 64-bit signed integer");
    return fail_field(f, std::string("expected an integer, got ") + mpk::describe(h.kind));
}

bool Reader::to_f64(const Head& h, Field f, double& out) {
    switch (h.kind) {
        case Kind::float64:
        case Kind::float32: out = h.f; return true;
        case Kind::uint: out = static_cast<double>(h.u); return true;
        case Kind::nint: out = static_cast<double>(h.i); return true;
        default: return fail_field(f, std::string("expected a number, got ") + mpk::describe(h.kind));
    }
}

bool Reader::not_a_price(Field f, double value) {
    return fail_field(f, fmt::format("{} is not a price (a finite number from 0 to {})", value, kMaxPrice));
}

// Any size but a count up to 2^53: what does not fit at all is refused as
// before, a negative or too large one by the rule.
bool Reader::not_a_size(const Head& h, Field f, std::int64_t& out) {
    if (h.kind == Kind::uint) return fail_field(f, fmt::format("{} is not a size (0 to 2^53)", h.u));
    if (!to_i64(h, f, out)) return false;
    return fail_field(f, fmt::format("{} is not a size (0 to 2^53)", out));
}

}  // namespace ladderscope::envelope
