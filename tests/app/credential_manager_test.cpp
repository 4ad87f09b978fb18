// The API key in the Windows Credential Manager, through the real API (under
// Wine in the cross build's check): the entry's shape, and the same
// behaviour as the Secret Service on Linux.
#ifdef _WIN32

#include <windows.h>
#include <wincred.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/platform_credential_store.hpp"

namespace ladderscope {
namespace {

constexpr const wchar_t* kTarget = L"api-key.orvane-ladderscope-gui";

// The credential as the Credential Manager holds it, read around the store.
struct Entry {
    std::wstring user;
    std::string secret;
    DWORD persist = 0;
};

std::optional<Entry> entry() {
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(kTarget, CRED_TYPE_GENERIC, 0, &credential)) return std::nullopt;
    Entry e{credential->UserName ? credential->UserName : L"",
            std::string(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize),
            credential->Persist};
    CredFree(credential);
    return e;
}

// Another program's entry under the same target, with any secret.
bool write_entry(const std::string& secret) {
    std::string bytes = secret;
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = const_cast<LPWSTR>(kTarget);
    credential.UserName = const_cast<LPWSTR>(L"api-key");
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(bytes.data());
    credential.CredentialBlobSize = static_cast<DWORD>(bytes.size());
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    return CredWriteW(&credential, 0) != FALSE;
}

class CredentialManagerStore : public ::testing::Test {
protected:
    void SetUp() override { CredDeleteW(kTarget, CRED_TYPE_GENERIC, 0); }
    void TearDown() override { CredDeleteW(kTarget, CRED_TYPE_GENERIC, 0); }
};

TEST_F(CredentialManagerStore, StoresReplacesReadsAndDeletesTheKey) {
    auto store = make_platform_credential_store();
    EXPECT_FALSE(store->read_api_key());
    EXPECT_TRUE(store->delete_api_key()) << "a missing entry is not a failure";

    ASSERT_TRUE(store->store_api_key("first-key"));
    EXPECT_EQ(store->read_api_key(), "first-key");
    const std::string unicode = "k\xC3\xA9y-\xE2\x82\xAC";
    ASSERT_TRUE(store->store_api_key(unicode));
    EXPECT_EQ(store->read_api_key(), unicode);
    EXPECT_EQ(make_platform_credential_store()->read_api_key(), unicode) << "one entry for every store object";

    // The secret is bytes, not a C string: nothing is cut at a NUL. A key
    // that is not UTF-8 is refused and the old one stays.
    const std::string with_nul("cut\0short", 9);
    ASSERT_TRUE(store->store_api_key(with_nul));
    EXPECT_EQ(store->read_api_key(), with_nul);
    EXPECT_FALSE(store->store_api_key("bad\xFF"));
    EXPECT_EQ(store->read_api_key(), with_nul);

    ASSERT_TRUE(store->delete_api_key());
    EXPECT_FALSE(store->read_api_key());
    EXPECT_FALSE(entry());
}

TEST_F(CredentialManagerStore, TheEntryIsAGenericCredentialOfTheUserAcrossTheDomain) {
    ASSERT_TRUE(make_platform_credential_store()->store_api_key("k\xC3\xA9y"));
    const auto stored = entry();
    ASSERT_TRUE(stored) << "a generic credential named " << "api-key.orvane-ladderscope-gui";
    EXPECT_EQ(stored->user, L"api-key");
    EXPECT_EQ(stored->secret, "k\xC3\xA9y") << "the key's UTF-8 bytes, not UTF-16";
    EXPECT_EQ(stored->persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
}

TEST_F(CredentialManagerStore, ASecretThatIsNotUtf8ReadsAsNoKey) {
    ASSERT_TRUE(write_entry("\xFF\xFEkey"));
    auto store = make_platform_credential_store();
    EXPECT_FALSE(store->read_api_key());
    // Storing replaces it; the entry takes the store's shape.
    ASSERT_TRUE(store->store_api_key("fresh"));
    EXPECT_EQ(store->read_api_key(), "fresh");
    EXPECT_EQ(entry()->persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
}

}  // namespace
}  // namespace ladderscope

#endif  // _WIN32
