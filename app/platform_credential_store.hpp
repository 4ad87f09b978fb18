#pragma once
// The credential store of this platform.
#include <chrono>
#include <memory>

#include "contract/credential_store.hpp"

namespace ladderscope {

// How long one call into the platform store may take before it is abandoned
// (a locked keyring's prompt or a hung message bus would otherwise block).
inline constexpr std::chrono::milliseconds default_credential_timeout{15000};

// The store of this platform: the Secret Service (libsecret) on Linux, the
// Credential Manager on Windows.
std::unique_ptr<CredentialStore> make_platform_credential_store(
    std::chrono::milliseconds call_timeout = default_credential_timeout);

}  // namespace ladderscope
