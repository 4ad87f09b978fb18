#include "record/record_codec.hpp"

#include <string>
#include <utility>

#include "book/sound_figures.hpp"
#include "record/msgpack_fields.hpp"

// The decoding half of record_codec.hpp: every field is checked for its type
// and range, and a record must have exactly its kind's fields.

namespace ladderscope {
namespace {

// A depth row's or a trade's figures, refused as the live sources refuse
// them (book/sound_figures.hpp): a file is outside input like a feed.
bool price(Fields& f, const char* name, double& out) {
    return f.real(name, out) && (is_sound_price(out) || f.out_of_range());
}
bool size(Fields& f, const char* name, std::int64_t& out) {
    return f.integer(name, out) && (is_sound_size(out) || f.out_of_range());
}

bool decode_company(Fields& f, const msgpack::object& o, CompanyMessage& out, std::string& error) {
    if (o.type == msgpack::type::NIL) {
        out.reset();
        return true;
    }
    if (!is_array(o)) return f.wrong_type(o, "nil or an array");
    Fields c(o, f.where() + " company", error);
    CompanyInfo info;
    if (!c.expect_count(3) || !c.text("long name", info.long_name) || !c.text("industry", info.industry) ||
        !c.text("category", info.category)) {
        return false;
    }
    out = std::move(info);
    return true;
}

bool decode_trade_fields(Fields& f, TradeRecord& t) {
    return f.text("time", t.time) && price(f, "price", t.price) && size(f, "size", t.size) &&
           f.text("exchange", t.exchange);
}

bool decode_doubles(Fields& f, const char* name, std::size_t max, std::vector<double>& out) {
    const auto* a = f.array(name, static_cast<std::uint32_t>(max));
    if (!a) return false;
    out.clear();
    out.reserve(a->via.array.size);
    for (std::uint32_t i = 0; i < a->via.array.size; ++i) {
        double v = 0;
        if (!f.real_of(a->via.array.ptr[i], v)) return false;
        out.push_back(v);
    }
    return true;
}

bool decode_rows(Fields& f, const char* name, std::vector<KeyframeRow>& out, std::string& error) {
    const auto* a = f.array(name);
    if (!a) return false;
    out.clear();
    out.reserve(a->via.array.size);
    for (std::uint32_t i = 0; i < a->via.array.size; ++i) {
        const auto& o = a->via.array.ptr[i];
        if (!is_array(o)) return f.wrong_type(o, "an array (a row)");
        Fields r(o, f.where() + " " + name + " row " + std::to_string(i), error);
        KeyframeRow row;
        if (!r.expect_count(4) || !r.text("market maker", row.market_maker) || !price(r, "price", row.price) ||
            !size(r, "size", row.size) || !r.integer("position", row.position)) {
            return false;
        }
        out.push_back(std::move(row));
    }
    return true;
}

bool decode_stats(Fields& f, MarketStatsState& s, std::string& error) {
    const auto* o = f.array("statistics");
    if (!o) return false;
    Fields st(*o, f.where() + " statistics", error);
    if (!st.expect_count(9)) return false;
    bool present = false;
    const auto* best = st.nullable("last best bid", present);
    if (!best) return false;
    if (present) {
        double v = 0;
        if (!st.real_of(*best, v)) return false;
        s.last_best_bid = v;
    }
    if (!decode_doubles(st, "pressure history", MarketStats::kPressureHistory, s.pressure_history) ||
        !decode_doubles(st, "imbalance 5", MarketStats::kImbalance5, s.imbalance5) ||
        !decode_doubles(st, "imbalance 20", MarketStats::kImbalance20, s.imbalance20) ||
        !decode_doubles(st, "imbalance 100", MarketStats::kImbalance100, s.imbalance100) ||
        !st.real("sum 5", s.sum5) || !st.real("sum 20", s.sum20) || !st.real("sum 100", s.sum100)) {
        return false;
    }
    const auto* ticks = st.array("tick directions", MarketStats::kTickHistory);
    if (!ticks) return false;
    for (std::uint32_t i = 0; i < ticks->via.array.size; ++i) {
        const auto& t = ticks->via.array.ptr[i];
        if (t.type == msgpack::type::POSITIVE_INTEGER && t.via.u64 == 1) {
            s.tick_directions.push_back(1);
        } else if (t.type == msgpack::type::NEGATIVE_INTEGER && t.via.i64 == -1) {
            s.tick_directions.push_back(-1);
        } else {
            return st.fail(st.where() + ": a tick direction is neither 1 nor -1");
        }
    }
    return true;
}

bool decode_keyframe(Fields& f, Keyframe& k, std::string& error) {
    if (!decode_rows(f, "bids", k.bids, error) || !decode_rows(f, "asks", k.asks, error) ||
        !decode_stats(f, k.stats, error)) {
        return false;
    }
    const auto* volume = f.array("volume");
    if (!volume) return false;
    Fields v(*volume, f.where() + " volume", error);
    if (!v.expect_count(2) || !v.real("total volume", k.volume.total_volume) || !v.real("vwap", k.volume.vwap)) {
        return false;
    }
    const auto* tape = f.array("tape");
    if (!tape) return false;
    k.tape.reserve(tape->via.array.size);
    for (std::uint32_t i = 0; i < tape->via.array.size; ++i) {
        const auto& o = tape->via.array.ptr[i];
        if (!is_array(o)) return f.wrong_type(o, "an array (a trade)");
        Fields t(o, f.where() + " tape trade " + std::to_string(i), error);
        TradeRecord trade;
        if (!t.expect_count(4) || !decode_trade_fields(t, trade)) return false;
        k.tape.push_back(std::move(trade));
    }
    bool present = false;
    const auto* luld = f.nullable("LULD band", present);
    if (!luld) return false;
    if (present) {
        if (!is_array(*luld)) return f.wrong_type(*luld, "nil or an array");
        Fields l(*luld, f.where() + " LULD band", error);
        LuldBand band;
        if (!l.expect_count(2) || !l.real("limit up", band.limit_up) || !l.real("limit down", band.limit_down)) {
            return false;
        }
        k.luld = band;
    }
    const auto* company = f.array("company", 1);
    if (!company) return false;
    if (company->via.array.size == 1) {
        CompanyMessage message;
        if (!decode_company(f, company->via.array.ptr[0], message, error)) return false;
        k.company = std::move(message);
    }
    return f.text("depth status", k.depth_status);
}

// The kind's fields after the tag and t_ns (how many, and the decoder).
bool decode_fields(RecordKind kind, Fields& f, Record& out, std::string& error) {
    switch (kind) {
        case RecordKind::header: {
            RecordingHeader h;
            if (!f.expect_count(8) || !f.integer("t_ns", h.t_ns) || !f.integer("format version", h.format_version) ||
                !f.text("symbol", h.symbol) || !f.text("protocol", h.protocol) || !f.integer("depth", h.depth) ||
                !f.integer("wall-clock start", h.wall_start_ns) ||
                !f.integer("monotonic start", h.monotonic_start_ns)) {
                return false;
            }
            out = std::move(h);
            return true;
        }
        case RecordKind::depth: {
            RecordedDepth r;
            DepthOperation& op = r.operation;
            if (!f.expect_count(8) || !f.integer("t_ns", r.t_ns) || !f.text("market maker", op.market_maker) ||
                !price(f, "price", op.price) || !size(f, "size", op.size) || !f.integer("position", op.position) ||
                !f.code("side", op.side, Side::ask) || !f.code("operation", op.operation, DepthAction::remove)) {
                return false;
            }
            out = std::move(r);
            return true;
        }
        case RecordKind::trade: {
            RecordedTrade r;
            if (!f.expect_count(6) || !f.integer("t_ns", r.t_ns) || !decode_trade_fields(f, r.trade)) return false;
            out = std::move(r);
            return true;
        }
        case RecordKind::volume: {
            RecordedVolume r;
            if (!f.expect_count(4) || !f.integer("t_ns", r.t_ns) || !f.real("total volume", r.volume.total_volume) ||
                !f.real("vwap", r.volume.vwap)) {
                return false;
            }
            out = r;
            return true;
        }
        case RecordKind::company: {
            RecordedCompany r;
            if (!f.expect_count(3) || !f.integer("t_ns", r.t_ns)) return false;
            const auto* company = f.next("company");
            if (!company || !decode_company(f, *company, r.company, error)) return false;
            out = std::move(r);
            return true;
        }
        case RecordKind::depth_status: {
            RecordedDepthStatus r;
            if (!f.expect_count(3) || !f.integer("t_ns", r.t_ns) || !f.text("text", r.text)) return false;
            out = std::move(r);
            return true;
        }
        case RecordKind::luld: {
            RecordedLuld r;
            if (!f.expect_count(4) || !f.integer("t_ns", r.t_ns) || !f.real("limit up", r.band.limit_up) ||
                !f.real("limit down", r.band.limit_down)) {
                return false;
            }
            out = r;
            return true;
        }
        case RecordKind::health: {
            RecordedHealth r;
            if (!f.expect_count(5) || !f.integer("t_ns", r.t_ns) || !f.code("change", r.change, HealthChange::lost) ||
                !f.integer("missed", r.missed) || !f.code("link", r.link, FeedLink::reconnecting)) {
                return false;
            }
            out = r;
            return true;
        }
        case RecordKind::keyframe: {
            Keyframe k;
            if (!f.expect_count(10) || !f.integer("t_ns", k.t_ns) || !decode_keyframe(f, k, error)) return false;
            out = std::move(k);
            return true;
        }
        case RecordKind::tick: {
            RecordedTick r;
            if (!f.expect_count(2) || !f.integer("t_ns", r.t_ns)) return false;
            out = r;
            return true;
        }
    }
    return false;
}

Expected<Record> decode_object(const msgpack::object& top) {
    if (!is_array(top)) return make_error(std::string("a record is ") + describe(top) + ", expected an array");
    if (top.via.array.size == 0) return make_error("a record is an empty array");
    const msgpack::object& tag = top.via.array.ptr[0];
    if (tag.type != msgpack::type::POSITIVE_INTEGER) {
        return make_error(std::string("a record's kind is ") + describe(tag) + ", expected an integer");
    }
    if (tag.via.u64 > static_cast<std::uint64_t>(RecordKind::tick)) {
        return make_error("unknown record kind " + std::to_string(tag.via.u64));
    }
    const auto kind = static_cast<RecordKind>(tag.via.u64);
    std::string error;
    Fields fields(top, std::string(record_kind_name(kind)) + " record", error);
    (void)fields.next("kind");
    Record record;
    if (!decode_fields(kind, fields, record, error)) {
        if (error.empty()) error = fields.where() + " is malformed";
        return make_error(std::move(error));
    }
    return record;
}

Expected<BlockEntry> decode_entry_object(const msgpack::object& top) {
    if (!is_array(top)) return make_error(std::string("an index entry is ") + describe(top) + ", expected an array");
    std::string error;
    Fields f(top, "index entry", error);
    BlockEntry e;
    std::uint8_t kind = 0;
    if (!f.expect_count(5) || !f.integer("offset", e.offset) ||
        !f.integer<std::uint8_t>("block kind", kind, static_cast<std::uint8_t>(BlockKind::data),
                                 static_cast<std::uint8_t>(BlockKind::keyframe)) ||
        !f.integer("record count", e.record_count) || !f.integer("first t_ns", e.first_t_ns) ||
        !f.integer("last t_ns", e.last_t_ns)) {
        return make_error(std::move(error));
    }
    e.kind = static_cast<BlockKind>(kind);
    return e;
}

}  // namespace

Expected<Record> decode_record(std::span<const std::uint8_t> bytes, std::size_t& offset) {
    std::size_t end = offset;
    auto handle = unpack_value(bytes, offset, end, "a record");
    if (!handle) return make_error(handle.error());
    auto record = decode_object(handle->get());
    if (record) offset = end;
    return record;
}

struct RecordDecoder::Scratch {
    msgpack::zone zone{kZoneChunkBytes};
};

RecordDecoder::RecordDecoder() : scratch_(std::make_unique<Scratch>()) {}
RecordDecoder::~RecordDecoder() = default;

Expected<Record> RecordDecoder::decode(std::span<const std::uint8_t> bytes, std::size_t& offset) {
    scratch_->zone.clear();
    std::size_t end = offset;
    auto object = unpack_value_into(scratch_->zone, bytes, offset, end, "a record");
    if (!object) return make_error(object.error());
    auto record = decode_object(*object);
    if (record) offset = end;
    return record;
}

Expected<BlockEntry> decode_index_entry(std::span<const std::uint8_t> bytes, std::size_t& offset) {
    std::size_t end = offset;
    auto handle = unpack_value(bytes, offset, end, "an index entry");
    if (!handle) return make_error(handle.error());
    auto entry = decode_entry_object(handle->get());
    if (entry) offset = end;
    return entry;
}

}  // namespace ladderscope
