#include "relay/envelope_decoder.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "relay/envelope_fields.hpp"
#include "relay/msgpack_cursor.hpp"
#include "relay/utf8.hpp"

// One pass over the envelope map, straight from the bytes. Once "type" has
// been read, each later key that the kind uses is converted into the message
// on the spot and every other value is skipped uninterpreted, so a key the
// kind does not know cannot fail the message whatever it holds. Keys that come
// before "type" are only located; they are converted once the kind is known.
//
// The buffer must hold exactly one envelope: bytes after it are an error. The
// relay sends one envelope per datagram, stream or frame, so trailing bytes
// mean broken framing (two envelopes run together, say), which is better
// logged than silently half-read.

namespace ladderscope {
namespace {

using namespace envelope;
using mpk::Cursor;
using mpk::Head;
using mpk::Kind;
using mpk::Status;

constexpr std::size_t kKinds = std::size(kL2KindNames);

// Peer text made safe for a log line: printable ASCII only, cut short.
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

std::string_view as_view(const Head& h) { return {reinterpret_cast<const char*>(h.data), h.u}; }

class Decoder {
public:
    explicit Decoder(std::span<const std::uint8_t> bytes) : c_(bytes) {}

    // Fills `env`; false with error() set when the bytes are not an envelope.
    bool decode(L2Envelope& env);
    std::string& error() { return error_; }

private:
    // What one pass over the envelope map has found so far.
    struct Scan {
        std::uint32_t seen = 0;     // known keys met
        std::uint32_t located = 0;  // met before "type": offsets_ holds their values
        int kind = -1;              // from "type"
        OtherKeys others;
    };

    bool next_key(Scan& scan, int& f);
    template <std::size_t K>
    bool decode_body(std::uint64_t pairs, L2Envelope& env, Scan& scan);
    bool end_of_map(const Scan& scan);
    bool decode_seq(std::uint64_t& seq);
    bool decode_kind(int& kind, L2Message& message);
    bool set(l2::Depth& m, Field f, const Head& h);
    bool set(l2::Trade& m, Field f, const Head& h);
    bool set(l2::RtVolume& m, Field f, const Head& h);
    bool set(l2::ContractInfo& m, Field f, const Head& h);
    bool set(l2::Snapshot& m, Field f, const Head& h);
    bool set(l2::DepthStatus& m, Field f, const Head& h);
    bool set(l2::Luld& m, Field f, const Head& h);
    bool entries(const Head& list, Field f, std::vector<SnapshotEntry>& out);
    bool entry(SnapshotEntry& e);
    bool entry_map(std::uint64_t pairs, SnapshotEntry& e);
    bool entry_array(std::uint64_t elements, SnapshotEntry& e);
    bool set(SnapshotEntry& e, Field f, const Head& h);

    // Conversions of one value head to a field's type.
    bool to_text(const Head& h, Field f, std::string& out);
    bool to_i32(const Head& h, Field f, std::int32_t& out);
    bool to_i64(const Head& h, Field f, std::int64_t& out);
    bool to_f64(const Head& h, Field f, double& out);

    // Failures record their text and return false: `return fail(...)`.
    bool fail(std::string text) {
        error_ = std::move(text);
        return false;
    }
    bool fail_field(Field f, std::string_view what) {
        return fail(where() + "\"" + kFieldNames[f] + "\": " + std::string(what));
    }
    bool fail_status(Status s);
    // Inside a snapshot entry: "bids"[3]: (empty elsewhere).
    std::string where() const {
        if (list_ == nullptr) return {};
        return std::string("\"") + list_ + "\"[" + std::to_string(index_) + "]: ";
    }
    bool read(Head& h) {
        const Status s = c_.next(h);
        return s == Status::ok || fail_status(s);
    }
    bool skip() {
        const Status s = c_.skip();
        return s == Status::ok || fail_status(s);
    }
    [[gnu::always_inline]] bool read_key(std::string_view& key) {
        Head h;
        if (!read(h)) return false;
        if (h.kind != Kind::str && h.kind != Kind::bin) {
            return fail(where() + "map key is " + mpk::describe(h.kind) + ", expected a string");
        }
        key = as_view(h);
        return true;
    }

    Cursor c_;
    std::size_t offsets_[kFieldCount];  // of keys seen before "type"; set before use
    std::string error_;
    const char* list_ = nullptr;  // "bids" or "asks" while their entries are read
    std::size_t index_ = 0;
};

bool Decoder::decode(L2Envelope& env) {
    if (c_.at_end()) return fail("empty message");
    Head top;
    if (!read(top)) return false;
    if (top.kind != Kind::map) return fail(std::string("top level is ") + mpk::describe(top.kind) + ", expected a map");

    Scan scan;
    std::uint64_t k = 0;
    for (; k < top.u && scan.kind < 0; ++k) {
        int f;
        if (!next_key(scan, f)) return false;
        if (f == kUnknownField) continue;
        if (f == kSeq) {
            if (!decode_seq(env.seq)) return false;
        } else if (f == kType) {
            if (!decode_kind(scan.kind, env.message)) return false;
        } else {
            offsets_[f] = c_.offset();
            scan.located |= bit(f);
            if (!skip()) return false;
        }
    }
    // The rest of the map is read by a loop made for the kind.
    const std::uint64_t rest = top.u - k;
    switch (scan.kind) {
        case 0: return decode_body<0>(rest, env, scan);
        case 1: return decode_body<1>(rest, env, scan);
        case 2: return decode_body<2>(rest, env, scan);
        case 3: return decode_body<3>(rest, env, scan);
        case 4: return decode_body<4>(rest, env, scan);
        case 5: return decode_body<5>(rest, env, scan);
        case 6: return decode_body<6>(rest, env, scan);
        default: return end_of_map(scan) && fail("missing \"type\"");
    }
}

// Reads one key and checks it against the keys met before. Gives its field,
// or kUnknownField once the value of an unknown key has been skipped.
[[gnu::always_inline]] inline bool Decoder::next_key(Scan& scan, int& f) {
    std::string_view key;
    if (!read_key(key)) return false;
    f = field_of(key);
    if (f == kUnknownField) {
        if (!scan.others.insert(key)) return fail("repeated key " + printable(key));
        return skip();
    }
    if ((scan.seen & bit(f)) != 0) return fail(std::string("repeated key \"") + kFieldNames[f] + "\"");
    scan.seen |= bit(f);
    return true;
}

template <std::size_t K>
bool Decoder::decode_body(std::uint64_t pairs, L2Envelope& env, Scan& scan) {
    auto& m = *std::get_if<K>(&env.message);
    for (std::uint64_t k = 0; k < pairs; ++k) {
        int f;
        if (!next_key(scan, f)) return false;
        if (f == kUnknownField) continue;
        if (f == kSeq) {
            if (!decode_seq(env.seq)) return false;
            continue;
        }
        if ((kKindFields[K] & bit(f)) == 0) {
            if (!skip()) return false;
            continue;
        }
        Head h;
        if (!read(h) || !set(m, static_cast<Field>(f), h)) return false;
    }
    if (!end_of_map(scan)) return false;
    for (std::uint32_t todo = scan.located & kKindFields[K]; todo != 0; todo &= todo - 1) {
        const Field f = first_field(todo);
        c_.seek(offsets_[f]);
        Head h;
        if (!read(h) || !set(m, f, h)) return false;
    }
    if (const std::uint32_t missing = kKindRequired[K] & ~scan.seen; missing != 0) {
        return fail(std::string("missing \"") + kFieldNames[first_field(missing)] + "\"");
    }
    return true;
}

bool Decoder::end_of_map(const Scan& scan) {
    if (!c_.at_end()) return fail(std::to_string(c_.remaining()) + " unexpected bytes after the envelope");
    if ((scan.seen & bit(kSeq)) == 0) return fail("missing \"seq\"");
    return true;
}

bool Decoder::fail_status(Status s) {
    if (s == Status::truncated) return fail("truncated data");
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned>(c_.last_byte()));
    return fail(std::string("invalid MessagePack byte ") + hex + " at offset " + std::to_string(c_.offset() - 1));
}

bool Decoder::decode_seq(std::uint64_t& seq) {
    Head h;
    if (!read(h)) return false;
    if (h.kind == Kind::uint) {
        seq = h.u;
        return true;
    }
    if (h.kind == Kind::nint) return fail_field(kSeq, "negative value " + std::to_string(h.i));
    return fail_field(kSeq, std::string("expected an integer, got ") + mpk::describe(h.kind));
}

bool Decoder::decode_kind(int& kind, L2Message& message) {
    Head h;
    if (!read(h)) return false;
    if (h.kind == Kind::str || h.kind == Kind::bin) {
        const auto name = as_view(h);
        const auto* found = std::find(std::begin(kL2KindNames), std::end(kL2KindNames), name);
        if (found == std::end(kL2KindNames)) return fail("unknown message type " + printable(name));
        kind = static_cast<int>(found - std::begin(kL2KindNames));
    } else if (h.kind == Kind::uint) {
        if (h.u >= kKinds) return fail("message type index " + std::to_string(h.u) + " is out of range 0-6");
        kind = static_cast<int>(h.u);
    } else {
        return fail_field(kType, std::string("expected a kind name or index, got ") + mpk::describe(h.kind));
    }
    switch (kind) {
        case 0: break;  // the variant starts out as a depth message
        case 1: message.emplace<1>(); break;
        case 2: message.emplace<2>(); break;
        case 3: message.emplace<3>(); break;
        case 4: message.emplace<4>(); break;
        case 5: message.emplace<5>(); break;
        default: message.emplace<6>(); break;
    }
    return true;
}

bool Decoder::set(l2::Depth& m, Field f, const Head& h) {
    switch (f) {
        case kSymbol: return to_text(h, f, m.symbol);
        case kPosition: return to_i32(h, f, m.position);
        case kOperation: return to_i32(h, f, m.operation);
        case kSide: return to_text(h, f, m.side);
        case kPrice: return to_f64(h, f, m.price);
        case kSize: return to_i64(h, f, m.size);
        case kExchange: return to_text(h, f, m.exchange);
        default: return true;
    }
}

bool Decoder::set(l2::Trade& m, Field f, const Head& h) {
    switch (f) {
        case kSymbol: return to_text(h, f, m.symbol);
        case kTime: return to_text(h, f, m.time);
        case kPrice: return to_f64(h, f, m.price);
        case kSize: return to_i64(h, f, m.size);
        case kExchange: return to_text(h, f, m.exchange);
        default: return true;
    }
}

bool Decoder::set(l2::RtVolume& m, Field f, const Head& h) {
    switch (f) {
        case kSymbol: return to_text(h, f, m.symbol);
        case kTotalVolume: return to_f64(h, f, m.total_volume);
        case kVwap: return to_f64(h, f, m.vwap);
        default: return true;
    }
}

bool Decoder::set(l2::ContractInfo& m, Field f, const Head& h) {
    switch (f) {
        case kSymbol: return to_text(h, f, m.symbol);
        case kLongName: return to_text(h, f, m.long_name);
        case kIndustry: return to_text(h, f, m.industry);
        case kCategory: return to_text(h, f, m.category);
        default: return true;
    }
}

bool Decoder::set(l2::Snapshot& m, Field f, const Head& h) {
    switch (f) {
        case kSymbol: return to_text(h, f, m.symbol);
        case kBids: return entries(h, f, m.bids);
        case kAsks: return entries(h, f, m.asks);
        default: return true;
    }
}

bool Decoder::set(l2::DepthStatus& m, Field f, const Head& h) {
    switch (f) {
        case kSymbol: return to_text(h, f, m.symbol);
        case kMessage: return to_text(h, f, m.message);
        default: return true;
    }
}

bool Decoder::set(l2::Luld& m, Field f, const Head& h) {
    switch (f) {
        case kSymbol: return to_text(h, f, m.symbol);
        case kLimitUp: return to_f64(h, f, m.limit_up);
        case kLimitDown: return to_f64(h, f, m.limit_down);
        case kIndicator:
            if (h.kind == Kind::nil) {
                m.indicator.reset();
                return true;
            }
            return to_text(h, f, m.indicator.emplace());
        default: return true;
    }
}

bool Decoder::entries(const Head& list, Field f, std::vector<SnapshotEntry>& out) {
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

bool Decoder::entry(SnapshotEntry& e) {
    Head h;
    if (!read(h)) return false;
    if (h.kind == Kind::map) return entry_map(h.u, e);
    if (h.kind == Kind::array) return entry_array(h.u, e);
    return fail(where() + "entry is " + mpk::describe(h.kind) + ", expected a map or an array");
}

bool Decoder::entry_map(std::uint64_t pairs, SnapshotEntry& e) {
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

bool Decoder::entry_array(std::uint64_t elements, SnapshotEntry& e) {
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

bool Decoder::set(SnapshotEntry& e, Field f, const Head& h) {
    switch (f) {
        case kPosition: return to_i32(h, f, e.position);
        case kSide: return to_text(h, f, e.side);
        case kPrice: return to_f64(h, f, e.price);
        case kSize: return to_i64(h, f, e.size);
        case kExchange: return to_text(h, f, e.exchange);
        default: return true;
    }
}

bool Decoder::to_text(const Head& h, Field f, std::string& out) {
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

bool Decoder::to_i32(const Head& h, Field f, std::int32_t& out) {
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

bool Decoder::to_i64(const Head& h, Field f, std::int64_t& out) {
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

bool Decoder::to_f64(const Head& h, Field f, double& out) {
    switch (h.kind) {
        case Kind::float64:
        case Kind::float32: out = h.f; return true;
        case Kind::uint: out = static_cast<double>(h.u); return true;
        case Kind::nint: out = static_cast<double>(h.i); return true;
        default: return fail_field(f, std::string("expected a number, got ") + mpk::describe(h.kind));
    }
}

}  // namespace

Expected<L2Envelope> decode_envelope(std::span<const std::uint8_t> bytes) {
    // One named result, filled in place and returned without a copy.
    Expected<L2Envelope> result{L2Envelope{}};
    try {
        Decoder decoder(bytes);
        if (!decoder.decode(*result)) result = make_error(std::move(decoder.error()));
    } catch (const std::exception& e) {
        // Only allocation can throw here (a huge snapshot); the message is
        // dropped like any other that cannot be decoded.
        result = make_error(std::string("cannot decode: ") + e.what());
    }
    return result;
}

}  // namespace ladderscope
