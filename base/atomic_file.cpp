#include "base/atomic_file.hpp"

#include <string>
#include <system_error>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>

#include "base/system_error.hpp"
#include "base/windows_security.hpp"
#else
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace ladderscope {

#ifdef _WIN32

namespace {

Error last_error() { return make_error(system_error_text(last_system_error())); }

}  // namespace

Expected<void> replace_file_atomically(const std::filesystem::path& target, std::string_view content) {
    static std::atomic<unsigned> counter{0};
    std::filesystem::path temp = target;
    temp += L".tmp." + std::to_wstring(GetCurrentProcessId()) + L"." + std::to_wstring(counter++);

    // Owner-only from its creation, as mkstemp's 0600 on POSIX; MoveFileExW
    // keeps the new file's DACL, so the replaced file is owner-only too.
    windows::OwnerOnlySecurity security(windows::OwnerOnlySecurity::Target::file);
    if (!security.valid()) return last_error();
    HANDLE file =
        CreateFileW(temp.c_str(), GENERIC_WRITE, 0, security.attributes(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return last_error();
    DWORD written = 0;
    const bool ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
                    written == content.size() && FlushFileBuffers(file);
    Error error = ok ? Error{} : last_error();
    CloseHandle(file);
    if (ok && MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return {};
    }
    if (ok) error = last_error();
    DeleteFileW(temp.c_str());
    return error;
}

#else

namespace {

Error errno_error(int code) { return make_error(std::generic_category().message(code)); }

bool write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Makes the rename itself durable; a failure here leaves a complete file
// either way, so it is not reported.
void sync_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

Expected<void> replace_file_atomically(const std::filesystem::path& target, std::string_view content) {
    std::string temp = target.string() + ".tmp.XXXXXX";
    // mkstemp gives a fresh name nobody else can be writing, with mode 0600.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return errno_error(errno);

    int failure = 0;
    if (!write_all(fd, content) || ::fsync(fd) != 0) failure = errno;
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0 && ::rename(temp.c_str(), target.c_str()) != 0) failure = errno;
    if (failure != 0) {
        ::unlink(temp.c_str());
        return errno_error(failure);
    }
    sync_folder(target.parent_path());
    return {};
}

#endif

}  // namespace ladderscope
