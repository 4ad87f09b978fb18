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
    // Each damaged block is reported once.
    const std::vector<RecordingWarning>& warnings() const noexcept;

    // The records of blocks()[i]; none (and a warning) when it is damaged.
    std::vector<Record> read_block(std::size_t i);

    // Every record from the start, in order. The cursor holds on to this
    // reader's state: the reader may be moved, not destroyed, while it is used.
    RecordCursor records();

    // The latest keyframe whose time is at or before `t_ns` (a damaged one is
    // passed over for the one before it) and a cursor on the records after
    // it. With no such keyframe: no keyframe and the records from the start.
    SeekResult seek(std::int64_t t_ns);

    struct State;

private:
    explicit RecordingReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

class RecordCursor {
public:
    // The next record, or nullptr at the end. The pointer holds until the
    // next call.
    const Record* next();

private:
    friend class RecordingReader;
    RecordCursor(RecordingReader::State* state, std::size_t block) : state_(state), block_(block) {}

    RecordingReader::State* state_;
    std::size_t block_;  // the next block to read
    std::vector<Record> records_;
    std::size_t at_ = 0;
};

struct SeekResult {
    std::optional<Keyframe> keyframe;
    RecordCursor cursor;
};

}  // namespace ladderscope
