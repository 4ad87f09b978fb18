#pragma once
// Reading a recording: its header, its records in order, and seeking (the
// latest keyframe at or before a time, and the records after it).
//
// A recording that was cut off (a crash, a full disk) reads up to its last
// whole block, and a damaged block is skipped: both leave a warning, never an
// error. Only a file that is not a recording at all, is of another format
// version or has a damaged header fails to open.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "base/expected.hpp"
#include "record/recording_file.hpp"
#include "record/recording_records.hpp"
#include "record/recording_warning.hpp"

namespace ladderscope {

class RecordCursor;
struct SeekResult;

class RecordingReader {
public:
    // Reads the header and finds the blocks (through the index when it is
    // sound). The error says why the file is not a readable recording.
    static Expected<RecordingReader> open(const std::filesystem::path& path);
    static Expected<RecordingReader> from_bytes(std::vector<std::uint8_t> bytes);

    RecordingReader(RecordingReader&&) noexcept;
    RecordingReader& operator=(RecordingReader&&) noexcept;
    ~RecordingReader();

    const RecordingHeader& header() const noexcept;
    // The data and keyframe blocks, in file order.
    const std::vector<BlockEntry>& blocks() const noexcept;
    // True when the blocks came from the index (the recording was closed).
    bool indexed() const noexcept;
    // What was noticed so far: at open, and as damaged blocks were read.
    // Each damaged block is reported once; beyond the first few they are
    // counted in one warning (RecordingWarnings).
    const std::vector<RecordingWarning>& warnings() const noexcept;
    // The damaged blocks counted in the more_damage warning.
    std::uint64_t untold_damage() const noexcept;

    // Up to `max` records of blocks()[block], from its record `first` on;
    // none (and a warning) when the block is damaged, and none past its end.
    // The whole block is checked before any of its records is given, and
    // memory follows `max`, not the block: its records are decoded a batch
    // at a time from its unpacked bytes, kept while it is read in order.
    std::vector<Record> read_records(std::size_t block, std::size_t first, std::size_t max);

    // Every record from the start of blocks()[from_block] on, in order. The
    // cursor holds on to this reader's state: the reader may be moved, not
    // destroyed, while it is used.
    RecordCursor records(std::size_t from_block = 0);

    // The latest keyframe whose time is at or before `t_ns` (a damaged one is
    // passed over for the one before it) and a cursor on the records after
    // it. With no such keyframe: no keyframe and the records from the start.
    SeekResult seek(std::int64_t t_ns);

    struct State;

private:
    explicit RecordingReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Records decoded at a time by a cursor (about 7 MB of them at most): a
// block of 64 KiB fits one batch, so it is decoded once.
inline constexpr std::size_t kRecordBatch = 16384;

class RecordCursor {
public:
    // The next record, or nullptr at the end. The pointer holds until the
    // next call. Reads the file when the batch at hand is used up.
    const Record* next();
    // A record is at hand: next() will not read the file.
    bool ready() const noexcept { return at_ < records_.size(); }
    // Reads the next batch if none is at hand (the part of next() that
    // blocks, for a caller that does its reading elsewhere).
    void fill();
    // The block of the record next() gave last.
    std::size_t block() const noexcept { return block_; }

private:
    friend class RecordingReader;
    RecordCursor(RecordingReader::State* state, std::size_t block) : state_(state), block_(block) {}

    RecordingReader::State* state_;
    std::size_t block_;      // the block the batch at hand is from
    std::size_t taken_ = 0;  // records of that block read so far
    std::vector<Record> records_;
    std::size_t at_ = 0;
};

struct SeekResult {
    std::optional<Keyframe> keyframe;
    RecordCursor cursor;
};

}  // namespace ladderscope
