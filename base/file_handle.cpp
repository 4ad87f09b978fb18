#include "base/file_handle.hpp"

#include <algorithm>
#include <utility>

#include "base/system_error.hpp"

#ifdef _WIN32
#include <windows.h>

#include "base/windows_security.hpp"
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ladderscope {

namespace {

Error failure(int code) {
    if (is_disk_full(code)) return make_error("the disk is full");
    return make_error(system_error_text(code));
}

Error last_failure() { return failure(last_system_error()); }

}  // namespace

FileHandle::FileHandle(FileHandle&& other) noexcept
    : native_(std::exchange(other.native_, none())), size_(other.size_) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        (void)close();
        native_ = std::exchange(other.native_, none());
        size_ = other.size_;
    }
    return *this;
}

FileHandle::~FileHandle() { (void)close(); }

bool FileHandle::is_open() const noexcept { return native_ != none(); }

#ifdef _WIN32

// CreateFileW opens nothing that waits: a named pipe without a free instance
// fails at once (ERROR_PIPE_BUSY). What it opens is checked afterwards: only
// a file on a disk (FILE_TYPE_DISK) that is not a folder is a regular file.
// Folders open only with FILE_FLAG_BACKUP_SEMANTICS, which is given so that
// one is told as "not a regular file" rather than "Access is denied". Handles
// are not inherited unless asked for, so no close-on-exec is needed.
Expected<FileHandle> FileHandle::open_for_reading(const std::filesystem::path& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_failure();
    FileHandle file(h);
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return make_error("not a regular file");
    }
    file.size_ = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return file;
}

// There is no O_NOFOLLOW for CreateFileW that keeps the link's own file out
// of reach, so a link (a reparse point) at the path is refused before the
// open; the folders this program writes into are its own. A new file gets
// the owner-only DACL at creation; an existing one gets it before it is
// emptied.
Expected<FileHandle> FileHandle::create_private(const std::filesystem::path& path, IfExists if_exists) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return failure(ERROR_CANT_ACCESS_FILE);
    }
    windows::OwnerOnlySecurity security(windows::OwnerOnlySecurity::Target::file);
    if (!security.valid()) return last_failure();
    const DWORD disposition = if_exists == IfExists::replace ? OPEN_ALWAYS : CREATE_NEW;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE | WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_DELETE,
                           security.attributes(), disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_failure();
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    FileHandle file(h);
    if (existed && GetFileType(h) == FILE_TYPE_DISK) {
        if (!windows::make_owner_only(h, windows::OwnerOnlySecurity::Target::file)) return last_failure();
        LARGE_INTEGER zero{};
        if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) return last_failure();
    }
    return file;
}

// ReadFile with an offset in the OVERLAPPED is Windows' pread: on a
// synchronous handle it reads at that offset, whatever other threads do.
bool FileHandle::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (offset > size_ || out.size() > size_ - offset) return false;
    std::size_t done = 0;
    while (done < out.size()) {
        const std::uint64_t at = offset + done;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size() - done, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(static_cast<HANDLE>(native_), out.data() + done, want, &got, &where) || got == 0) return false;
        done += got;
    }
    return true;
}

Expected<void> FileHandle::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD wrote = 0;
        if (!WriteFile(static_cast<HANDLE>(native_), bytes.data(), want, &wrote, nullptr)) return last_failure();
        if (wrote == 0) return failure(ERROR_DISK_FULL);
        bytes = bytes.subspan(wrote);
    }
    return {};
}

Expected<void> FileHandle::sync() {
    if (GetFileType(static_cast<HANDLE>(native_)) != FILE_TYPE_DISK) return {};
    if (!FlushFileBuffers(static_cast<HANDLE>(native_))) return last_failure();
    return {};
}

Expected<void> FileHandle::close() {
    if (!is_open()) return {};
    const bool closed = CloseHandle(static_cast<HANDLE>(std::exchange(native_, none()))) != FALSE;
    if (!closed) return last_failure();
    return {};
}

#else

// O_NONBLOCK keeps the open of a FIFO from waiting for its writer (and of a
// device from waiting for a carrier); the type is checked on the descriptor
// itself, and only a regular file is kept, in blocking mode again.
Expected<FileHandle> FileHandle::open_for_reading(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return last_failure();
    FileHandle file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return last_failure();
    if (!S_ISREG(st.st_mode)) return make_error("not a regular file");
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return last_failure();
    file.size_ = static_cast<std::uint64_t>(st.st_size);
    return file;
}

// O_NOFOLLOW: a link at the path fails (ELOOP) instead of sending the bytes
// to wherever it points. O_NONBLOCK: a FIFO there fails (ENXIO) or opens at
// once instead of waiting for a reader. An existing regular file is made
// 0600 before it is emptied; a device is left as it is.
Expected<FileHandle> FileHandle::create_private(const std::filesystem::path& path, IfExists if_exists) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    if (if_exists == IfExists::refuse) flags |= O_EXCL;
    const int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) return last_failure();
    FileHandle file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return last_failure();
    if (S_ISREG(st.st_mode)) {
        if ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) return last_failure();
        if (st.st_size != 0 && ::ftruncate(fd, 0) != 0) return last_failure();
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return last_failure();
    return file;
}

bool FileHandle::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (offset > size_ || out.size() > size_ - offset) return false;
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(native_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

Expected<void> FileHandle::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(native_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return last_failure();
        if (n == 0) return failure(ENOSPC);
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

Expected<void> FileHandle::sync() {
    // A character device (/dev/null, say) cannot be synced and needs not be.
    if (::fdatasync(native_) == 0 || errno == EINVAL || errno == EROFS) return {};
    return last_failure();
}

Expected<void> FileHandle::close() {
    if (!is_open()) return {};
    if (::close(std::exchange(native_, none())) != 0) return last_failure();
    return {};
}

#endif

}  // namespace ladderscope
