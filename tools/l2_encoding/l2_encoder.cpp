/*
 * Turns an envelope into MessagePack bytes in one pass, appending to a single vector.
 * encode_envelope writes the map header, then seq and type, and std::visit picks the write_body
 * overload for the body the variant holds. The overloads go through Writer, whose packer and raw
 * float path share one stream, so bytes land in the order of the calls. A MessagePack map states
 * its pair count up front, so a write_body must write exactly as many fields as kKindFields has
 * bits set for its kind.
 */
#include "tools/l2_encoding/l2_encoder.hpp"

#include <bit>
#include <cstring>
#include <string_view>
#include <variant>

#include <msgpack.hpp>

#include "relay/envelope_fields.hpp"

namespace ladderscope {
namespace {

// The sink msgpack::packer writes to; all it needs is write(data, size). It holds a reference, so
// the vector must outlive it.
struct VectorStream {
    std::vector<std::uint8_t>& out;
    void write(const char* data, std::size_t size) {
        out.insert(out.end(), reinterpret_cast<const std::uint8_t*>(data),
                   reinterpret_cast<const std::uint8_t*>(data) + size);
    }
};

class Writer {
public:
    Writer(std::vector<std::uint8_t>& out, EntryForm form) : stream_{out}, pk_(stream_), form_(form) {}

    void map(std::uint32_t pairs) { pk_.pack_map(pairs); }
    void key(std::string_view name) { text(name); }
    void text(std::string_view s) {
        pk_.pack_str(static_cast<std::uint32_t>(s.size()));
        pk_.pack_str_body(s.data(), static_cast<std::uint32_t>(s.size()));
    }
    // Takes the shortest encoding that fits the value: 5 becomes one byte, 300 three.
    void integer(std::int64_t v) { pk_.pack_int64(v); }
    void unsigned_integer(std::uint64_t v) { pk_.pack_uint64(v); }
    // Always float64: msgpack-cxx's pack_double would turn 2.0 into the integer
    // 2, which the relay never does.
    void float64(double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        char buf[9];
        buf[0] = static_cast<char>(0xcb);
        // After the float64 marker 0xcb come the eight bytes, highest first, on a host of either
        // byte order: i = 0 shifts by 56, i = 7 by 0. So 2.0 becomes cb 40 and seven zero bytes.
        for (int i = 0; i < 8; ++i) buf[1 + i] = static_cast<char>(bits >> (56 - 8 * i));
        stream_.write(buf, sizeof buf);
    }
    void nil() { pk_.pack_nil(); }

    void field(std::string_view name, std::string_view v) {
        key(name);
        text(v);
    }
    void field(std::string_view name, std::int64_t v) {
        key(name);
        integer(v);
    }
    // Needed beside the int64 overload: an int32 argument converts equally well to int64 and to
    // double, so without this one the call would be ambiguous.
    void field(std::string_view name, std::int32_t v) {
        key(name);
        integer(v);
    }
    void field(std::string_view name, double v) {
        key(name);
        float64(v);
    }

    void entries(std::string_view name, const std::vector<SnapshotEntry>& list) {
        key(name);
        pk_.pack_array(static_cast<std::uint32_t>(list.size()));
        for (const auto& e : list) entry(e);
    }

private:
    void entry(const SnapshotEntry& e) {
        // In the array form a value is known only by its place, so this order is part of the
        // format.
        if (form_ == EntryForm::array) {
            pk_.pack_array(5);
            integer(e.position);
            text(e.side);
            float64(e.price);
            integer(e.size);
            text(e.exchange);
            return;
        }
        map(5);
        field("position", e.position);
        field("side", e.side);
        field("price", e.price);
        field("size", e.size);
        field("exchange", e.exchange);
    }

    // Must stay declared before pk_, which is constructed from it and keeps a reference to it.
    VectorStream stream_;
    msgpack::packer<VectorStream> pk_;
    EntryForm form_;
};

void write_body(Writer& w, const l2::Depth& m) {
    w.field("symbol", m.symbol);
    w.field("position", m.position);
    w.field("operation", m.operation);
    w.field("side", m.side);
    w.field("price", m.price);
    w.field("size", m.size);
    w.field("exchange", m.exchange);
}
void write_body(Writer& w, const l2::Trade& m) {
    w.field("symbol", m.symbol);
    w.field("time", m.time);
    w.field("price", m.price);
    w.field("size", m.size);
    w.field("exchange", m.exchange);
}
void write_body(Writer& w, const l2::RtVolume& m) {
    w.field("symbol", m.symbol);
    w.field("total_volume", m.total_volume);
    w.field("vwap", m.vwap);
}
void write_body(Writer& w, const l2::ContractInfo& m) {
    w.field("symbol", m.symbol);
    w.field("long_name", m.long_name);
    w.field("industry", m.industry);
    w.field("category", m.category);
}
void write_body(Writer& w, const l2::Snapshot& m) {
    w.field("symbol", m.symbol);
    w.entries("bids", m.bids);
    w.entries("asks", m.asks);
}
void write_body(Writer& w, const l2::DepthStatus& m) {
    w.field("symbol", m.symbol);
    w.field("message", m.message);
}
void write_body(Writer& w, const l2::Luld& m) {
    w.field("symbol", m.symbol);
    w.field("limit_up", m.limit_up);
    w.field("limit_down", m.limit_down);
    // The key is written even without a value, because the pair count announced for this kind is
    // fixed.
    w.key("indicator");
    if (m.indicator) {
        w.text(*m.indicator);
    } else {
        w.nil();
    }
}

}  // namespace

std::vector<std::uint8_t> encode_envelope(const L2Envelope& envelope) {
    return encode_envelope(envelope, EntryForm::map);
}

std::vector<std::uint8_t> encode_envelope(const L2Envelope& envelope, EntryForm entries) {
    std::vector<std::uint8_t> out;
    out.reserve(128);
    Writer w(out, entries);
    // The variant's index also selects from kKindFields and kL2KindNames, so both tables must keep
    // the order of the variant's alternatives.
    const std::size_t kind = envelope.message.index();
    // A kind with five bits set gives a map of 7 pairs.
    w.map(2 + static_cast<std::uint32_t>(std::popcount(envelope::kKindFields[kind])));  // seq, type and the body's fields
    w.key("seq");
    w.unsigned_integer(envelope.seq);
    w.key("type");
    w.text(kL2KindNames[kind]);
    std::visit([&w](const auto& body) { write_body(w, body); }, envelope.message);
    return out;
}

}  // namespace ladderscope
