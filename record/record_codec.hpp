#pragma once
// One record (and one index entry) as MessagePack: an array whose first element is the kind tag
// and whose second is t_ns, then the kind's fields in a fixed order
// (docs/recording-format.md lists them). Decoding is strict: a wrong type, a
// missing or extra field, a value out of range, text that is not UTF-8 or an
// unknown kind gives an error text, never an exception.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/expected.hpp"
#include "record/recording_file.hpp"
#include "record/recording_records.hpp"

namespace ladderscope {

// Appends the encoding of `record` to `out`.
void append_record(std::vector<std::uint8_t>& out, const Record& record);

// Decodes the record that starts at `offset` in `bytes` and moves `offset`
// past it; on an error `offset` is left where it was. Memory use is bounded
// by the bytes the record takes, whatever its counts claim.
Expected<Record> decode_record(std::span<const std::uint8_t> bytes, std::size_t& offset);

// Decodes records one after another as decode_record does, reusing its
// memory from one record to the next (a block may hold a million).
class RecordDecoder {
public:
    RecordDecoder();
    ~RecordDecoder();
    RecordDecoder(const RecordDecoder&) = delete;
    RecordDecoder& operator=(const RecordDecoder&) = delete;

    Expected<Record> decode(std::span<const std::uint8_t> bytes, std::size_t& offset);

private:
    struct Scratch;
    std::unique_ptr<Scratch> scratch_;
};

// True when every text of `record` is valid UTF-8, so that decode_record
// will take it back (the transports hand on only UTF-8; this guards the file
// against a record made some other way).
bool texts_are_utf8(const Record& record) noexcept;

// An index entry: [offset, block kind, record count, first t_ns, last t_ns].
void append_index_entry(std::vector<std::uint8_t>& out, const BlockEntry& entry);
// Decodes the entry at `offset` like decode_record; only data and keyframe
// blocks are listed.
Expected<BlockEntry> decode_index_entry(std::span<const std::uint8_t> bytes, std::size_t& offset);

}  // namespace ladderscope
