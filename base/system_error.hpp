#pragma once
// The operating system's error codes as texts: errno values on POSIX,
// GetLastError() values on Windows, so that a message reads the same as the
// system's own tools put it.
#include <string>

namespace ladderscope {

// The code of the system call that just failed (errno, or GetLastError()).
int last_system_error() noexcept;

// The system's text for `code`, without a trailing full stop or line break
// ("No such file or directory"; "The system cannot find the file specified").
std::string system_error_text(int code);

// Whether `code` says that the disk is full (ENOSPC; ERROR_DISK_FULL or
// ERROR_HANDLE_DISK_FULL on Windows).
bool is_disk_full(int code) noexcept;

}  // namespace ladderscope
