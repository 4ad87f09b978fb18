#pragma once
// Windows only: the security descriptors that stand for POSIX's owner-only
// modes (0600 files, 0700 folders), and who owns a file. Included by the
// Windows bodies of the platform functions in base/ only.
#ifdef _WIN32

#include <windows.h>

#include <memory>
#include <optional>

namespace ladderscope::windows {

// A protected DACL (nothing inherited from the folder above) with one entry:
// full access for the user of this process. On a folder the entry is
// inherited by what is made in it, as a new folder of 0700 passes nothing
// to others either.
class OwnerOnlySecurity {
public:
    enum class Target { file, folder };
    explicit OwnerOnlySecurity(Target target);
    ~OwnerOnlySecurity();
    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
    OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

    // False when the user or the descriptor could not be made (the error is
    // in GetLastError()).
    bool valid() const noexcept { return descriptor_ != nullptr; }
    // For CreateFileW and CreateDirectoryW; null when not valid().
    SECURITY_ATTRIBUTES* attributes() noexcept { return valid() ? &attributes_ : nullptr; }
    // For SetSecurityInfo on something that already exists.
    PACL dacl() const noexcept;

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

// The SID of this process's user (TOKEN_USER), or none.
std::unique_ptr<unsigned char[]> current_user_sid();

// Whether the owner of what `handle` refers to is the user of this process.
// Absent when the owner cannot be read.
std::optional<bool> owned_by_current_user(HANDLE handle);

// Makes what `handle` refers to owner-only (needs WRITE_DAC access); false
// with GetLastError() on failure.
bool make_owner_only(HANDLE handle, OwnerOnlySecurity::Target target);

}  // namespace ladderscope::windows

#endif  // _WIN32
