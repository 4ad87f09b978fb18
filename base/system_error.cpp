#include "base/system_error.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <system_error>
#endif

namespace ladderscope {

#ifdef _WIN32

int last_system_error() noexcept { return static_cast<int>(GetLastError()); }

std::string system_error_text(int code) {
    wchar_t* raw = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
    std::string text;
    if (length > 0) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, raw, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        text.resize(static_cast<std::size_t>(size > 0 ? size : 0));
        if (size > 0) WideCharToMultiByte(CP_UTF8, 0, raw, static_cast<int>(length), text.data(), size, nullptr, nullptr);
    }
    LocalFree(raw);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    if (text.empty()) text = "system error " + std::to_string(code);
    return text;
}

bool is_disk_full(int code) noexcept { return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL; }

#else

int last_system_error() noexcept { return errno; }

std::string system_error_text(int code) { return std::generic_category().message(code); }

bool is_disk_full(int code) noexcept { return code == ENOSPC; }

#endif

}  // namespace ladderscope
