// The API key in the Windows Credential Manager: one generic credential whose
// target is "<user>.<service>", user "api-key", secret the key's UTF-8 bytes,
// persisted for the user across log-ons and the machines of the domain.
#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <wincred.h>

#include <string>

#include "app/platform_credential_store.hpp"

#ifdef _MSC_VER
#pragma comment(lib, "advapi32.lib")
#endif

namespace ladderscope {
namespace {

constexpr const wchar_t* kTarget = L"api-key.orvane-ladderscope-gui";
constexpr const wchar_t* kUser = L"api-key";
constexpr const wchar_t* kComment = L"Ladderscope relay API key";

bool is_utf8(const char* bytes, std::size_t size) {
    if (size == 0) return true;
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, static_cast<int>(size), nullptr, 0) > 0;
}

// The Credential Manager answers locally and at once: no deadline is needed,
// so the timeout of the common factory goes unused here.
class CredentialManagerStore final : public CredentialStore {
public:
    std::optional<std::string> read_api_key() noexcept override {
        try {
            PCREDENTIALW credential = nullptr;
            if (!CredReadW(kTarget, CRED_TYPE_GENERIC, 0, &credential)) return std::nullopt;
            std::optional<std::string> key;
            const auto* blob = reinterpret_cast<const char*>(credential->CredentialBlob);
            const std::size_t size = credential->CredentialBlobSize;
            if (is_utf8(blob, size)) key.emplace(blob, size);
            SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
            CredFree(credential);
            return key;
        } catch (...) {
            return std::nullopt;
        }
    }

    bool store_api_key(std::string_view key) noexcept override {
        try {
            if (!is_utf8(key.data(), key.size())) return false;
            std::string bytes(key);
            CREDENTIALW credential{};
            credential.Type = CRED_TYPE_GENERIC;
            credential.TargetName = const_cast<LPWSTR>(kTarget);
            credential.Comment = const_cast<LPWSTR>(kComment);
            credential.CredentialBlobSize = static_cast<DWORD>(bytes.size());
            credential.CredentialBlob = reinterpret_cast<LPBYTE>(bytes.data());
            credential.Persist = CRED_PERSIST_ENTERPRISE;
            credential.UserName = const_cast<LPWSTR>(kUser);
            const bool ok = CredWriteW(&credential, 0) != FALSE;
            SecureZeroMemory(bytes.data(), bytes.size());
            return ok;
        } catch (...) {
            return false;
        }
    }

    bool delete_api_key() noexcept override {
        if (CredDeleteW(kTarget, CRED_TYPE_GENERIC, 0)) return true;
        return GetLastError() == ERROR_NOT_FOUND;
    }
};

}  // namespace

std::unique_ptr<CredentialStore> make_platform_credential_store(std::chrono::milliseconds /*call_timeout*/) {
    return std::make_unique<CredentialManagerStore>();
}

}  // namespace ladderscope

#endif  // _WIN32
