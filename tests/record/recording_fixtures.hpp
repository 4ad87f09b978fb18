#pragma once
// Records and small recordings for the record layer's tests.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <memory>
#include <vector>

#include "record/recording_reader.hpp"
#include "record/recording_records.hpp"
#include "record/recording_sink.hpp"
#include "record/recording_writer.hpp"

namespace ladderscope {
// Readable test failures: the kind, the time and the fields that tell records apart.
void PrintTo(const Record& record, std::ostream* os);
}  // namespace ladderscope

namespace ladderscope::testing {

using Bytes = std::vector<std::uint8_t>;

RecordingHeader sample_header();
// A keyframe with everything filled in (rows, statistics, tape, band, company).
Keyframe sample_keyframe(std::int64_t t_ns);
// A depth operation of a plausible feed, the i-th of a run.
RecordedDepth sample_depth(std::int64_t t_ns, int i);
// One record of every kind, edge values included (empty texts, an absent
// company, a keyframe with nothing optional present, extreme integers).
std::vector<Record> one_of_each_kind();

// A feed of `count` depth operations 1 ms apart from t = 1 ms, with a
// keyframe after every `keyframe_every` of them (0: none). Keyframe k (from
// 1) is at t = k * keyframe_every ms, right after the operation of that time.
std::vector<Record> depth_feed(int count, int keyframe_every);

// Small blocks, and no block cut by the clock: the layout depends only on
// the records.
RecordingWriterOptions small_blocks(std::size_t block_bytes = 256);

// A sink that keeps the bytes in memory, shared with the test.
class MemorySink : public RecordingSink {
public:
    explicit MemorySink(std::shared_ptr<Bytes> bytes) : bytes_(std::move(bytes)) {}
    Expected<void> open() override { return {}; }
    Expected<void> write(std::span<const std::uint8_t> bytes) override;
    Expected<void> close() override { return {}; }

private:
    std::shared_ptr<Bytes> bytes_;
};

// Writes `records` after `header` and closes: the bytes of the recording.
Bytes write_recording(const std::vector<Record>& records, RecordingWriterOptions options = small_blocks(),
                      const RecordingHeader& header = sample_header());

// A recording (not closed) of one data block as large as a block may be,
// holding nothing but depth ticks at t = 0 (1.4 million of them): a few
// hundred bytes of file that decode to the most records a block can hold.
Bytes large_block_recording();

// Every record the cursor gives.
std::vector<Record> read_all(RecordCursor cursor);
std::vector<Record> read_all(RecordingReader& reader);

RecordingReader open_bytes(Bytes bytes);

// Where the index of a closed recording starts, from its trailer.
std::uint64_t index_offset_of(const Bytes& closed);
// A closed recording as a crash after its last block would have left it.
Bytes without_index(const Bytes& closed);
Bytes first_bytes(const Bytes& bytes, std::uint64_t n);
// An unclosed recording closed with an index of `entries` (one index block)
// and its trailer: a sound index, whatever the entries say.
Bytes with_index(const Bytes& unclosed, const std::vector<BlockEntry>& entries);

// A folder of its own under the system's temporary folder, removed with
// everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace ladderscope::testing
