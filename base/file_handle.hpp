#pragma once
// A file as this program opens it: positioned reads, owner-only creation,
// handles that no child process inherits, and no open that can block. Each
// platform difference is one function with its Windows and POSIX bodies side
// by side in file_handle.cpp.
#include <cstdint>
#include <filesystem>
#include <span>

#include "base/expected.hpp"

namespace ladderscope {

class FileHandle {
public:
    // Opens `path` for reading. A symbolic link is followed (a link to a
    // recording is that recording); anything but a regular file (a FIFO, a
    // device, a folder) is refused with "not a regular file", and the open
    // never waits for a FIFO's writer. Errors are the system's reason alone.
    static Expected<FileHandle> open_for_reading(const std::filesystem::path& path);

    enum class IfExists { replace, refuse };
    // Creates `path` for writing, readable and writable by its owner alone
    // (0600; on Windows a protected DACL of the user alone). A symbolic link
    // at `path` is never followed. With IfExists::replace an existing regular
    // file is emptied and made owner-only, and an existing device (/dev/null)
    // is opened as it is; with IfExists::refuse anything at `path` fails the
    // call. Errors are the system's reason alone.
    static Expected<FileHandle> create_private(const std::filesystem::path& path, IfExists if_exists);

    FileHandle() = default;
    FileHandle(FileHandle&& other) noexcept;
    FileHandle& operator=(FileHandle&& other) noexcept;
    ~FileHandle();

    bool is_open() const noexcept;
    // The size when opened for reading.
    std::uint64_t size() const noexcept { return size_; }
    // Fills `out` with the bytes at `offset`; false when they are not all
    // there or cannot be read. Safe to call from several threads at once.
    bool read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
    // Writes all of `bytes`. Errors are the system's reason ("the disk is
    // full" for a full disk, and for a device that takes nothing).
    Expected<void> write_all(std::span<const std::uint8_t> bytes);
    // Makes the written data durable; a device that cannot be synced (a
    // character device) counts as synced.
    Expected<void> sync();
    // Lets go of the file; further calls do nothing.
    Expected<void> close();

private:
#ifdef _WIN32
    using Native = void*;  // a HANDLE; INVALID_HANDLE_VALUE when closed
    static Native none() noexcept { return reinterpret_cast<Native>(static_cast<std::intptr_t>(-1)); }
#else
    using Native = int;
    static Native none() noexcept { return -1; }
#endif
    explicit FileHandle(Native native, std::uint64_t size = 0) : native_(native), size_(size) {}

    Native native_ = none();
    std::uint64_t size_ = 0;
};

}  // namespace ladderscope
