#pragma once
// Writes a recording on a thread of its own, so that recording never slows
// the feed: push() only moves the record into a bounded queue (a full queue
// drops it and counts it), and the writer thread packs records into blocks,
// writes each block as soon as it is made, and at close() writes the index
// and the trailer.
//
// A killed process leaves every block written so far; a block is written
// once it holds `block_bytes`, once its first record has waited
// `flush_after`, or before a keyframe.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "record/recording_records.hpp"
#include "record/recording_sink.hpp"

namespace ladderscope {

struct RecordingWriterOptions {
    // Records waiting for the writer thread. A slot holds a depth operation
    // or a trade inline (about 100 bytes) and any other record boxed, so the
    // default takes about 6 MB: some 30 ms of a flood of 2 million records a
    // second, time for a writer thread that the machine's load delays.
    std::size_t queue_capacity = 64 * 1024;
    // A data block is written once its records take this much, uncompressed.
    std::size_t block_bytes = 256 * 1024;
    // The longest a record waits in a block not yet written.
    std::chrono::milliseconds flush_after{1000};
    int zstd_level = 3;
};

class RecordingWriter {
public:
    // Starts the writer thread, which creates the file (replacing one of that
    // name) and writes the header. A failure there shows in error() and is
    // what close() gives; pushes are then dropped.
    RecordingWriter(const std::filesystem::path& path, RecordingHeader header, RecordingWriterOptions options = {});
    RecordingWriter(std::unique_ptr<RecordingSink> sink, RecordingHeader header, RecordingWriterOptions options = {});
    // Closes, when close() was not called.
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    // Never blocks and never allocates beyond what the record holds. From one
    // producer thread at a time. A keyframe goes into a keyframe block of its
    // own; every other kind but the header goes into data blocks. False when
    // the record was dropped: the queue was full (counted in lost()) or the
    // writer is closed.
    bool push(Record record);
    // The same for the two kinds that come by the million: queued as they
    // are, without the room of every other kind.
    bool push(RecordedDepth record);
    bool push(RecordedTrade record);
    // A depth operation written straight into its queue slot: the path of
    // a flood's records, with nothing made or moved on the way.
    bool push_depth(std::int64_t t_ns, const DepthOperation& operation);

    // Whether `count` more records fit in the queue now (from the producer).
    bool has_room(std::size_t count) noexcept;

    // Records dropped because the queue was full, or because writing had
    // failed before their turn.
    std::uint64_t lost() const noexcept;
    // Records that cannot be written: a header, text that is not UTF-8, or a
    // record larger than a block may be.
    std::uint64_t refused() const noexcept;
    // The first failure so far (cannot create the file, the disk is full).
    std::optional<std::string> error() const;

    // Writes what is queued and the last block, then the index and the
    // trailer, and closes the file; waits for all of that. The error is the
    // first failure (a recording that failed is left as far as it got, and
    // reads up to its last whole block). Later calls give the same result.
    Expected<void> close();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace ladderscope
