#include "relay/envelope_decoder.hpp"

#include <algorithm>
#include <exception>
#include <iterator>
#include <string>
#include <string_view>

#include "relay/envelope_reader.hpp"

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
namespace envelope {
namespace {
constexpr std::size_t kKinds = std::size(kL2KindNames);
}  // namespace

// Reads one key and checks it against the keys met before. Gives its field,
// or kUnknownField once the value of an unknown key has been skipped.
[[gnu::always_inline]] inline bool Reader::next_key(Scan& scan, int& f) {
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

bool Reader::decode(L2Envelope& env) {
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

template <std::size_t K>
bool Reader::decode_body(std::uint64_t pairs, L2Envelope& env, Scan& scan) {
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

bool Reader::end_of_map(const Scan& scan) {
    if (!c_.at_end()) return fail(std::to_string(c_.remaining()) + " unexpected bytes after the envelope");
    if ((scan.seen & bit(kSeq)) == 0) return fail("missing \"seq\"");
    return true;
}

bool Reader::decode_seq(std::uint64_t& seq) {
    Head h;
    if (!read(h)) return false;
    if (h.kind == Kind::uint) {
        seq = h.u;
        return true;
    }
    if (h.kind == Kind::nint) return fail_field(kSeq, "negative value " + std::to_string(h.i));
    return fail_field(kSeq, std::string("expected an integer, got ") + mpk::describe(h.kind));
}

bool Reader::decode_kind(int& kind, L2Message& message) {
    Head h;
    if (!read(h)) return false;
    if (h.kind == Kind::str || h.kind == Kind::bin) {
        const auto name = as_view(h);
        const auto found = std::find(std::begin(kL2KindNames), std::end(kL2KindNames), name);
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

bool Reader::set(l2::Depth& m, Field f, const Head& h) {
    switch (f) {
        case kSymbol: return to_text(h, f, m.symbol);
        case kPosition: return to_i32(h, f, m.position);
        case kOperation: return to_i32(h, f, m.operation);
        case kSide: return to_text(h, f, m.side);
        case kPrice: return to_price(h, f, m.price);
        case kSize: return to_size(h, f, m.size);
        case kExchange: return to_text(h, f, m.exchange);
        default: return true;
    }
}

bool Reader::set(l2::Trade& m, Field f, const Head& h) {
    switch (f) {
        case kSymbol: return to_text(h, f, m.symbol);
        case kTime: return to_text(h, f, m.time);
        case kPrice: return to_price(h, f, m.price);
        case kSize: return to_size(h, f, m.size);
        case kExchange: return to_text(h, f, m.exchange);
        default: return true;
    }
}

bool Reader::set(l2::RtVolume& m, Field f, const Head& h) {
    switch (f) {
        case kSymbol: return to_text(h, f, m.symbol);
        case kTotalVolume: return to_f64(h, f, m.total_volume);
        case kVwap: return to_f64(h, f, m.vwap);
        default: return true;
    }
}

bool Reader::set(l2::ContractInfo& m, Field f, const Head& h) {
    switch (f) {
        case kSymbol: return to_text(h, f, m.symbol);
        case kLongName: return to_text(h, f, m.long_name);
        case kIndustry: return to_text(h, f, m.industry);
        case kCategory: return to_text(h, f, m.category);
        default: return true;
    }
}

bool Reader::set(l2::Snapshot& m, Field f, const Head& h) {
    switch (f) {
        case kSymbol: return to_text(h, f, m.symbol);
        case kBids: return entries(h, f, m.bids);
        case kAsks: return entries(h, f, m.asks);
        default: return true;
    }
}

bool Reader::set(l2::DepthStatus& m, Field f, const Head& h) {
    switch (f) {
        case kSymbol: return to_text(h, f, m.symbol);
        case kMessage: return to_text(h, f, m.message);
        default: return true;
    }
}

bool Reader::set(l2::Luld& m, Field f, const Head& h) {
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

}  // namespace envelope

Expected<L2Envelope> decode_envelope(std::span<const std::uint8_t> bytes) {
    // One named result, filled in place and returned without a copy.
    Expected<L2Envelope> result{L2Envelope{}};
    try {
        envelope::Reader decoder(bytes);
        if (!decoder.decode(*result)) result = make_error(std::move(decoder.error()));
    } catch (const std::exception& e) {
        // Only allocation can throw here (a huge snapshot); the message is
        // dropped like any other that cannot be decoded.
        result = make_error(std::string("cannot decode: ") + e.what());
    }
    return result;
}

}  // namespace ladderscope
