#pragma once
// The few calls the tests make that differ between POSIX and Windows: a fresh
// private folder, and changing this process's environment.
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#else
#include <cerrno>
#include <unistd.h>
#endif

#include "base/system_error.hpp"

namespace ladderscope::testing {

// A new, empty folder under the system's temporary folder, named
// "<prefix>-" and six random characters.
inline std::filesystem::path make_temp_folder(const std::string& prefix) {
#ifdef _WIN32
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = prefix + "-" + std::to_string(random() % 1000000);
        std::error_code ec;
        if (std::filesystem::create_directory(base / name, ec)) return base / name;
    }
    throw std::runtime_error("cannot make a temporary folder");
#else
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
#endif
}

// Sets `name` to `value`, or removes it when absent. The CRT's copy is what
// getenv and _wgetenv read on Windows.
inline void set_env(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
    _putenv_s(name, value ? value->c_str() : "");
#else
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
#endif
}

// This process's id.
inline unsigned long process_id() {
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(::getpid());
#endif
}

// Whether this system keeps the security descriptor a file is given. Wine
// (8.0, without the staging patches) keeps none: it reports one made from
// the Unix mode it chose itself, so there owner-only cannot be seen from the
// outside (the calls that set it still run and must succeed).
inline bool security_descriptors_kept() {
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return !(ntdll && GetProcAddress(ntdll, "wine_get_version"));
#else
    return true;
#endif
}

// Expects `path` to be owner-only wherever that can be seen.
#define EXPECT_OWNER_ONLY(path)                                   \
    if (!::ladderscope::testing::security_descriptors_kept()) {   \
    } else                                                        \
        EXPECT_TRUE(::ladderscope::testing::is_owner_only(path)) << (path)

// Whether only the owner may reach `path`: no permission bit for the group
// or others; on Windows a protected DACL whose every entry allows the user
// of this process alone.
inline bool is_owner_only(const std::filesystem::path& path) {
#ifdef _WIN32
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    bool only_user = dacl != nullptr && GetSecurityDescriptorControl(descriptor, &control, &revision) &&
                     (control & SE_DACL_PROTECTED) != 0 && dacl->AceCount > 0;
    HANDLE token = nullptr;
    unsigned char user[256];
    DWORD size = 0;
    only_user = only_user && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
                GetTokenInformation(token, TokenUser, user, sizeof(user), &size);
    if (token) CloseHandle(token);
    const PSID sid = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
    for (DWORD i = 0; only_user && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        only_user = GetAce(dacl, i, &ace) && static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE &&
                    EqualSid(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, sid);
    }
    LocalFree(descriptor);
    return only_user;
#else
    std::error_code ec;
    const auto perms = std::filesystem::status(path, ec).permissions();
    using std::filesystem::perms;
    return !ec && (perms & (perms::group_all | perms::others_all)) == perms::none;
#endif
}

// The system's text for a file that is not there, and for a path whose
// folder is not there (the same on POSIX, two texts on Windows).
inline std::string no_such_file_text() {
#ifdef _WIN32
    return system_error_text(ERROR_FILE_NOT_FOUND);
#else
    return system_error_text(ENOENT);
#endif
}
inline std::string no_such_folder_text() {
#ifdef _WIN32
    return system_error_text(ERROR_PATH_NOT_FOUND);
#else
    return system_error_text(ENOENT);
#endif
}

}  // namespace ladderscope::testing
