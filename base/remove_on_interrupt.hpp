#pragma once
// A half-written temporary file that must not outlive an interrupted
// command: while a guard is alive, the signals that end a command-line
// program (SIGINT, SIGTERM, SIGHUP; on Windows the console's Ctrl+C,
// Ctrl+Break and close) remove the file first, and the process then ends as
// the signal would have ended it. SIGKILL (TerminateProcess) cannot be
// caught; nothing can clean up after those.
#include <filesystem>

namespace ladderscope {

class RemoveOnInterrupt {
public:
    // One guard at a time per process: a second one while the first lives
    // guards nothing (the first file stays guarded).
    explicit RemoveOnInterrupt(const std::filesystem::path& file);
    ~RemoveOnInterrupt();
    RemoveOnInterrupt(const RemoveOnInterrupt&) = delete;
    RemoveOnInterrupt& operator=(const RemoveOnInterrupt&) = delete;

    bool armed() const noexcept { return armed_; }

private:
    bool armed_ = false;
};

}  // namespace ladderscope
