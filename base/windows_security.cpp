#include "base/windows_security.hpp"

#ifdef _WIN32

#include <aclapi.h>
#include <sddl.h>

#include <string>

namespace ladderscope::windows {

std::unique_ptr<unsigned char[]> current_user_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    auto buffer = std::make_unique<unsigned char[]>(size > 0 ? size : 1);
    const bool ok = size > 0 && GetTokenInformation(token, TokenUser, buffer.get(), size, &size);
    CloseHandle(token);
    if (!ok) return nullptr;
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.get());
    const DWORD length = GetLengthSid(user->User.Sid);
    auto sid = std::make_unique<unsigned char[]>(length);
    if (!CopySid(length, sid.get(), user->User.Sid)) return nullptr;
    return sid;
}

OwnerOnlySecurity::OwnerOnlySecurity(Target target) {
    const auto sid = current_user_sid();
    if (!sid) return;
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid.get(), &text)) return;
    // "P": protected; one allow entry of all access (FA) for the user, on a
    // folder inherited by files and folders made in it (OICI).
    const std::wstring sddl = std::wstring(L"D:P(A;") + (target == Target::folder ? L"OICI" : L"") + L";FA;;;" + text +
                              L")";
    LocalFree(text);
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_,
                                                              nullptr)) {
        descriptor_ = nullptr;
        return;
    }
    attributes_.nLength = sizeof(attributes_);
    attributes_.lpSecurityDescriptor = descriptor_;
    attributes_.bInheritHandle = FALSE;
}

OwnerOnlySecurity::~OwnerOnlySecurity() {
    if (descriptor_) LocalFree(descriptor_);
}

PACL OwnerOnlySecurity::dacl() const noexcept {
    if (!descriptor_) return nullptr;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor_, &present, &dacl, &defaulted) || !present) return nullptr;
    return dacl;
}

std::optional<bool> owned_by_current_user(HANDLE handle) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    const auto sid = current_user_sid();
    std::optional<bool> result;
    if (sid && owner) result = EqualSid(owner, sid.get()) != FALSE;
    LocalFree(descriptor);
    return result;
}

bool make_owner_only(HANDLE handle, OwnerOnlySecurity::Target target) {
    OwnerOnlySecurity security(target);
    PACL dacl = security.dacl();
    if (!dacl) return false;
    const DWORD status = SetSecurityInfo(handle, SE_FILE_OBJECT,
                                         DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                         nullptr, dacl, nullptr);
    if (status != ERROR_SUCCESS) SetLastError(status);
    return status == ERROR_SUCCESS;
}

}  // namespace ladderscope::windows

#endif  // _WIN32
