#pragma once
// The relay decoder's reader: walks one envelope in place with an mpk::Cursor
// and fills an L2Envelope, recording a descriptive error text on failure.
// Private to decode_envelope (relay/envelope_decoder.cpp); the value
// conversions and snapshot entries live in relay/envelope_values.cpp.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "book/sound_figures.hpp"
#include "relay/envelope_fields.hpp"
#include "relay/l2_message.hpp"
#include "relay/msgpack_cursor.hpp"

namespace ladderscope::envelope {

using mpk::Cursor;
using mpk::Head;
using mpk::Kind;
using mpk::Status;

// Peer text made safe for a log line: printable ASCII only, cut short.
std::string printable(std::string_view text);

inline std::string_view as_view(const Head& h) { return {reinterpret_cast<const char*>(h.data), h.u}; }

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : c_(bytes) {}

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

    // Reads a key and rejects a repeat; gives its field or kUnknownField.
    // Defined (and used) only in envelope_decoder.cpp, on every key's path.
    inline bool next_key(Scan& scan, int& f);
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
    // A depth row's or a trade's figures: numbers that also pass the sources'
    // rule (book/sound_figures.hpp), else the message does not decode. The
    // checks are inline, on every row's path; only a refusal calls out.
    bool to_price(const Head& h, Field f, double& out) {
        return to_f64(h, f, out) && (is_sound_price(out) || not_a_price(f, out));
    }
    bool to_size(const Head& h, Field f, std::int64_t& out) {
        if (h.kind == Kind::uint && h.u <= static_cast<std::uint64_t>(kMaxSize)) {
            out = static_cast<std::int64_t>(h.u);
            return true;
        }
        return not_a_size(h, f, out);
    }
    [[gnu::cold]] bool not_a_price(Field f, double value);
    [[gnu::cold]] bool not_a_size(const Head& h, Field f, std::int64_t& out);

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

}  // namespace ladderscope::envelope
