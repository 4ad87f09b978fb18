#include "base/private_folder.hpp"

#include <cerrno>
#include <system_error>

#include "base/system_error.hpp"

#ifdef _WIN32
#include <windows.h>

#include "base/windows_security.hpp"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ladderscope {

namespace {

FolderProblem refused(FolderRefusal refusal) { return FolderProblem{refusal, {}}; }
FolderProblem cannot_make(int code) { return FolderProblem{FolderRefusal::cannot_make, system_error_text(code)}; }

}  // namespace

#ifdef _WIN32

// The folder is opened as itself (FILE_FLAG_OPEN_REPARSE_POINT: a link is not
// followed), and its attributes and owner are read from that handle, so the
// check and the change are made on the same folder.
std::optional<FolderProblem> make_private_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    HANDLE h = CreateFileW(folder.c_str(), READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (ec) return FolderProblem{FolderRefusal::cannot_make, ec.message()};
        return cannot_make(last_system_error());
    }
    std::optional<FolderProblem> problem;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) {
        problem = cannot_make(last_system_error());
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        problem = refused(FolderRefusal::symbolic_link);
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        problem = refused(FolderRefusal::not_a_folder);
    } else if (windows::owned_by_current_user(h) != true) {
        problem = refused(FolderRefusal::not_owned);
    } else if (!windows::make_owner_only(h, windows::OwnerOnlySecurity::Target::folder)) {
        problem = cannot_make(last_system_error());
    }
    CloseHandle(h);
    return problem;
}

#else

// The folder is opened as itself (O_NOFOLLOW: a link fails with ELOOP) and
// checked and changed through that descriptor, so nothing can be swapped in
// between the check and the chmod.
std::optional<FolderProblem> make_private_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    struct stat link {};
    if (::lstat(folder.c_str(), &link) != 0) {
        if (ec) return FolderProblem{FolderRefusal::cannot_make, ec.message()};
        return cannot_make(last_system_error());
    }
    if (S_ISLNK(link.st_mode)) return refused(FolderRefusal::symbolic_link);
    if (!S_ISDIR(link.st_mode)) return refused(FolderRefusal::not_a_folder);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int code = last_system_error();
        return code == ELOOP ? refused(FolderRefusal::symbolic_link) : cannot_make(code);
    }
    std::optional<FolderProblem> problem;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        problem = cannot_make(last_system_error());
    } else if (st.st_uid != ::geteuid()) {
        problem = refused(FolderRefusal::not_owned);
    } else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        problem = cannot_make(last_system_error());
    }
    ::close(fd);
    return problem;
}

#endif

}  // namespace ladderscope
