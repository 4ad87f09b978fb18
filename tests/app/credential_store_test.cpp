#include "app/platform_credential_store.hpp"

#ifndef _WIN32
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace ladderscope {
namespace {

// The Secret Service (libsecret) of Linux; the Windows Credential Manager has
// its own tests (credential_manager_test.cpp).
#ifndef _WIN32

bool secret_service_provided() {
    const char* flag = std::getenv("LADDERSCOPE_TEST_SECRET_SERVICE");
    return flag && std::string(flag) == "1";
}

// Sets (or clears) one environment variable for the lifetime of the object.
class ScopedEnv {
public:
    // The old value is copied at once, because the pointer from getenv may not survive the setenv
    // below. The name is kept as a bare pointer and must outlive the object, as a literal does.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    // A variable that did not exist before is removed again, not left behind as an empty string.
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(SecretServiceStore, StoresReplacesReadsAndDeletesTheKey) {
    if (!secret_service_provided()) {
        GTEST_SKIP() << "needs a Secret Service: run through scripts/with-test-session";
    }
    auto store = make_platform_credential_store();
    // Clears any key left by an earlier run, so that the absent read below holds.
    ASSERT_TRUE(store->delete_api_key());
    EXPECT_FALSE(store->read_api_key());
    EXPECT_TRUE(store->delete_api_key()) << "a missing entry is not a failure";

    ASSERT_TRUE(store->store_api_key("first-key"));
    EXPECT_EQ(store->read_api_key(), "first-key");
    const std::string unicode = "k\xC3\xA9y-\xE2\x82\xAC";
    ASSERT_TRUE(store->store_api_key(unicode));
    EXPECT_EQ(store->read_api_key(), unicode);
    // A second store object sees the same single entry.
    EXPECT_EQ(make_platform_credential_store()->read_api_key(), unicode);

    // Keys libsecret would silently alter are refused, and the old one stays.
    EXPECT_FALSE(store->store_api_key(std::string("cut\0short", 9)));
    EXPECT_FALSE(store->store_api_key("bad\xFF"));
    EXPECT_EQ(store->read_api_key(), unicode);

    ASSERT_TRUE(store->delete_api_key());
    EXPECT_FALSE(store->read_api_key());
}

TEST(SecretServiceStore, WithoutASessionBusTheKeyIsAbsentAndWritesDoNothing) {
    // The folder exists but has no "bus" socket in it, so looking there for a session bus finds
    // nothing.
    const auto runtime = std::filesystem::temp_directory_path() / "ladderscope-no-bus";
    std::filesystem::create_directories(runtime);
    ScopedEnv no_address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    ScopedEnv no_runtime_bus("XDG_RUNTIME_DIR", runtime.string());
    ScopedEnv no_display("DISPLAY", std::nullopt);  // nothing to autolaunch a bus on either

    auto store = make_platform_credential_store();
    EXPECT_FALSE(store->read_api_key());
    EXPECT_FALSE(store->store_api_key("key"));
    // Deleting a missing entry succeeds when the service is there; without a bus the same call
    // must report failure.
    EXPECT_FALSE(store->delete_api_key());
}

// A bus that accepts the connection and then never answers: every call must
// give up at its deadline. Runs in a fresh process, because libsecret keeps
// the first bus connection it makes for the life of the process.
TEST(SecretServiceStoreDeathTest, AHungBusEndsAtTheDeadline) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [] {
        std::string folder = (std::filesystem::temp_directory_path() / "ladderscope-hung-XXXXXX").string();
        if (!::mkdtemp(folder.data())) std::_Exit(2);
        const std::string socket_path = folder + "/bus";
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socket_path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener, 8) != 0) {
            std::_Exit(3);
        }
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket_path).c_str(), 1);

        auto store = make_platform_credential_store(std::chrono::milliseconds(300));
        const bool all_failed = !store->read_api_key() && !store->store_api_key("key") && !store->delete_api_key();
        ::close(listener);
        std::filesystem::remove_all(folder);
        std::_Exit(all_failed ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

#endif  // !_WIN32

TEST(InMemoryCredentialStore, BehavesLikeAStoreThatCanBeUnavailable) {
    InMemoryCredentialStore store;
    EXPECT_FALSE(store.read_api_key());
    EXPECT_TRUE(store.store_api_key("k"));
    store.set_availability(InMemoryCredentialStore::Availability::unavailable);
    EXPECT_FALSE(store.read_api_key());
    EXPECT_FALSE(store.store_api_key("other"));
    EXPECT_FALSE(store.delete_api_key());
    // Being unavailable hides the key but does not drop it; held_key looks past the availability.
    EXPECT_EQ(store.held_key(), "k");
    store.set_availability(InMemoryCredentialStore::Availability::available);
    EXPECT_TRUE(store.delete_api_key());
    EXPECT_FALSE(store.read_api_key());
}

}  // namespace
}  // namespace ladderscope
