#include "record/record_codec.hpp"

#include <cstring>
#include <string>
#include <variant>

#include <msgpack.hpp>

#include "base/utf8.hpp"

// The encoding half of record_codec.hpp; record_decoder.cpp reads it back.

namespace ladderscope {
namespace {

struct ByteSink {
    std::vector<std::uint8_t>& out;
    void write(const char* data, std::size_t size) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(data);
        out.insert(out.end(), p, p + size);
    }
};

using Packer = msgpack::packer<ByteSink>;

// msgpack-cxx writes a double that holds a whole number as an integer (and
// -0.0 as 0); the format keeps every float a float64, bit for bit.
class Out : public Packer {
public:
    explicit Out(ByteSink& sink) : Packer(sink), sink_(sink) {}

    void pack_double(double d) {
        std::uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        char bytes[9];
        bytes[0] = static_cast<char>(0xcb);
        for (int i = 0; i < 8; ++i) bytes[1 + i] = static_cast<char>((bits >> (56 - 8 * i)) & 0xffu);
        sink_.write(bytes, sizeof bytes);
    }

private:
    ByteSink& sink_;
};

void pack_text(Out& p, const std::string& text) {
    p.pack_str(static_cast<std::uint32_t>(text.size()));
    p.pack_str_body(text.data(), static_cast<std::uint32_t>(text.size()));
}

void pack_head(Out& p, std::uint32_t fields, RecordKind kind, std::int64_t t_ns) {
    p.pack_array(fields);
    p.pack_uint8(static_cast<std::uint8_t>(kind));
    p.pack_int64(t_ns);
}

void pack_company(Out& p, const CompanyMessage& company) {
    if (!company) {
        p.pack_nil();
        return;
    }
    p.pack_array(3);
    pack_text(p, company->long_name);
    pack_text(p, company->industry);
    pack_text(p, company->category);
}

void pack_doubles(Out& p, const std::vector<double>& values) {
    p.pack_array(static_cast<std::uint32_t>(values.size()));
    for (double v : values) p.pack_double(v);
}

void pack_rows(Out& p, const std::vector<KeyframeRow>& rows) {
    p.pack_array(static_cast<std::uint32_t>(rows.size()));
    for (const auto& row : rows) {
        p.pack_array(4);
        pack_text(p, row.market_maker);
        p.pack_double(row.price);
        p.pack_int64(row.size);
        p.pack_int32(row.position);
    }
}

void pack_stats(Out& p, const MarketStatsState& s) {
    p.pack_array(9);
    if (s.last_best_bid) {
        p.pack_double(*s.last_best_bid);
    } else {
        p.pack_nil();
    }
    pack_doubles(p, s.pressure_history);
    pack_doubles(p, s.imbalance5);
    pack_doubles(p, s.imbalance20);
    pack_doubles(p, s.imbalance100);
    p.pack_double(s.sum5);
    p.pack_double(s.sum20);
    p.pack_double(s.sum100);
    p.pack_array(static_cast<std::uint32_t>(s.tick_directions.size()));
    for (std::int8_t d : s.tick_directions) p.pack_int8(d);
}

void pack_trade_fields(Out& p, const TradeRecord& t) {
    pack_text(p, t.time);
    p.pack_double(t.price);
    p.pack_int64(t.size);
    pack_text(p, t.exchange);
}

struct Encoder {
    Out& p;

    void operator()(const RecordingHeader& h) const {
        pack_head(p, 8, RecordKind::header, h.t_ns);
        p.pack_uint32(h.format_version);
        pack_text(p, h.symbol);
        pack_text(p, h.protocol);
        p.pack_uint32(h.depth);
        p.pack_int64(h.wall_start_ns);
        p.pack_int64(h.monotonic_start_ns);
    }
    void operator()(const RecordedDepth& r) const {
        const DepthOperation& op = r.operation;
        pack_head(p, 8, RecordKind::depth, r.t_ns);
        pack_text(p, op.market_maker);
        p.pack_double(op.price);
        p.pack_int64(op.size);
        p.pack_int32(op.position);
        p.pack_uint8(static_cast<std::uint8_t>(op.side));
        p.pack_uint8(static_cast<std::uint8_t>(op.operation));
    }
    void operator()(const RecordedTrade& r) const {
        pack_head(p, 6, RecordKind::trade, r.t_ns);
        pack_trade_fields(p, r.trade);
    }
    void operator()(const RecordedVolume& r) const {
        pack_head(p, 4, RecordKind::volume, r.t_ns);
        p.pack_double(r.volume.total_volume);
        p.pack_double(r.volume.vwap);
    }
    void operator()(const RecordedCompany& r) const {
        pack_head(p, 3, RecordKind::company, r.t_ns);
        pack_company(p, r.company);
    }
    void operator()(const RecordedDepthStatus& r) const {
        pack_head(p, 3, RecordKind::depth_status, r.t_ns);
        pack_text(p, r.text);
    }
    void operator()(const RecordedLuld& r) const {
        pack_head(p, 4, RecordKind::luld, r.t_ns);
        p.pack_double(r.band.limit_up);
        p.pack_double(r.band.limit_down);
    }
    void operator()(const RecordedHealth& r) const {
        pack_head(p, 5, RecordKind::health, r.t_ns);
        p.pack_uint8(static_cast<std::uint8_t>(r.change));
        p.pack_uint64(r.missed);
        p.pack_uint8(static_cast<std::uint8_t>(r.link));
    }
    void operator()(const Keyframe& k) const {
        pack_head(p, 10, RecordKind::keyframe, k.t_ns);
        pack_rows(p, k.bids);
        pack_rows(p, k.asks);
        pack_stats(p, k.stats);
        p.pack_array(2);
        p.pack_double(k.volume.total_volume);
        p.pack_double(k.volume.vwap);
        p.pack_array(static_cast<std::uint32_t>(k.tape.size()));
        for (const auto& t : k.tape) {
            p.pack_array(4);
            pack_trade_fields(p, t);
        }
        if (k.luld) {
            p.pack_array(2);
            p.pack_double(k.luld->limit_up);
            p.pack_double(k.luld->limit_down);
        } else {
            p.pack_nil();
        }
        if (k.company) {
            p.pack_array(1);
            pack_company(p, *k.company);
        } else {
            p.pack_array(0);
        }
        pack_text(p, k.depth_status);
    }
    void operator()(const RecordedTick& r) const { pack_head(p, 2, RecordKind::tick, r.t_ns); }
};

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

bool utf8(const std::string& s) noexcept { return is_valid_utf8(s); }

bool company_utf8(const CompanyMessage& c) noexcept {
    return !c || (utf8(c->long_name) && utf8(c->industry) && utf8(c->category));
}

bool trade_utf8(const TradeRecord& t) noexcept { return utf8(t.time) && utf8(t.exchange); }

}  // namespace

void append_record(std::vector<std::uint8_t>& out, const Record& record) {
    ByteSink sink{out};
    Out packer(sink);
    std::visit(Encoder{packer}, record);
}


void append_index_entry(std::vector<std::uint8_t>& out, const BlockEntry& entry) {
    ByteSink sink{out};
    Out p(sink);
    p.pack_array(5);
    p.pack_uint64(entry.offset);
    p.pack_uint8(static_cast<std::uint8_t>(entry.kind));
    p.pack_uint32(entry.record_count);
    p.pack_int64(entry.first_t_ns);
    p.pack_int64(entry.last_t_ns);
}

bool texts_are_utf8(const Record& record) noexcept {
    return std::visit(
        Overloaded{
            [](const RecordingHeader& h) { return utf8(h.symbol) && utf8(h.protocol); },
            [](const RecordedDepth& r) { return utf8(r.operation.market_maker); },
            [](const RecordedTrade& r) { return trade_utf8(r.trade); },
            [](const RecordedCompany& r) { return company_utf8(r.company); },
            [](const RecordedDepthStatus& r) { return utf8(r.text); },
            [](const Keyframe& k) {
                for (const auto* side : {&k.bids, &k.asks}) {
                    for (const auto& row : *side) {
                        if (!utf8(row.market_maker)) return false;
                    }
                }
                for (const auto& t : k.tape) {
                    if (!trade_utf8(t)) return false;
                }
                return (!k.company || company_utf8(*k.company)) && utf8(k.depth_status);
            },
            [](const auto&) { return true; },
        },
        record);
}
}  // namespace ladderscope
