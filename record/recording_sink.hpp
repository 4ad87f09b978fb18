#pragma once
// Where a recording writer's bytes go: a file, or (in tests) anything else
// that takes bytes in order. Every call comes from the writer's own thread.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "base/expected.hpp"

namespace ladderscope {

class RecordingSink {
public:
    virtual ~RecordingSink() = default;
    // Called once, before anything is written.
    virtual Expected<void> open() = 0;
    // Writes all of `bytes` and hands them to the system at once, so that a
    // killed process still leaves them behind.
    virtual Expected<void> write(std::span<const std::uint8_t> bytes) = 0;
    // Makes what was written durable and lets go of the file. Called once,
    // also after a failed open or write.
    virtual Expected<void> close() = 0;
};

// A file at `path`, created (or replaced) by open(), readable and writable
// by its owner alone; a symbolic link at `path` is not followed. The errors
// name the path and the system's reason ("the disk is full" for ENOSPC).
std::unique_ptr<RecordingSink> make_file_sink(std::filesystem::path path);

}  // namespace ladderscope
