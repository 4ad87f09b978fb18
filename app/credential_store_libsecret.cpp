// The API key in the freedesktop Secret Service (GNOME Keyring, KWallet) via
// libsecret. Windows has its own store in credential_store_windows.cpp.
#ifndef _WIN32

#include <libsecret/secret.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "app/platform_credential_store.hpp"

namespace ladderscope {
namespace {

// Items are matched on their attributes alone (DONT_MATCH_NAME), so the entry
// is identified by service and user as on every other platform.
const SecretSchema* api_key_schema() {
    static const SecretSchema schema = {
        "com.orvane.ladderscope.ApiKey",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    };
    return &schema;
}

constexpr const char* kService = "orvane-ladderscope-gui";
constexpr const char* kUser = "api-key";
constexpr const char* kLabel = "Ladderscope relay API key";
static_assert(std::string_view(kService) == api_key_entry.service);
static_assert(std::string_view(kUser) == api_key_entry.user);

// Without a session bus GLib would try to autolaunch one (dbus-launch needs
// X11 and can stall), so an absent bus means an absent store.
bool session_bus_configured() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

// Cancels a GCancellable when the guarded call outlives its deadline. The
// synchronous libsecret calls honour the cancellable at every D-Bus step, so
// a hung bus or a prompt nobody answers ends with an error instead of a hang.
class CancelAfter {
public:
    CancelAfter(GCancellable* cancellable, std::chrono::milliseconds timeout)
        : thread_([this, cancellable, timeout] {
              std::unique_lock lock(mutex_);
              if (!done_cv_.wait_for(lock, timeout, [this] { return done_; })) g_cancellable_cancel(cancellable);
          }) {}

    ~CancelAfter() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_one();
        thread_.join();
    }

    CancelAfter(const CancelAfter&) = delete;
    CancelAfter& operator=(const CancelAfter&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread thread_;  // last: starts once the members above exist
};

// Runs call(cancellable, &error) under the deadline; true when no GError came back.
template <class Call>
bool run_guarded(std::chrono::milliseconds timeout, Call&& call) {
    GCancellable* cancellable = g_cancellable_new();
    GError* error = nullptr;
    {
        CancelAfter guard(cancellable, timeout);
        call(cancellable, &error);
    }
    const bool ok = error == nullptr;
    if (error) g_error_free(error);
    g_object_unref(cancellable);
    return ok;
}

class SecretServiceStore final : public CredentialStore {
public:
    explicit SecretServiceStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

    std::optional<std::string> read_api_key() noexcept override {
        try {
            if (!session_bus_configured()) return std::nullopt;
            gchar* secret = nullptr;
            run_guarded(timeout_, [&](GCancellable* c, GError** e) {
                secret = secret_password_lookup_sync(api_key_schema(), c, e, "service", kService, "user", kUser,
                                                     nullptr);
            });
            if (!secret) return std::nullopt;
            std::optional<std::string> key;
            if (g_utf8_validate(secret, -1, nullptr)) key.emplace(secret);
            secret_password_free(secret);
            return key;
        } catch (...) {
            return std::nullopt;
        }
    }

    bool store_api_key(std::string_view key) noexcept override {
        try {
            // libsecret takes a C string: a key with a NUL would be cut short
            // and stored as a different key.
            if (key.find('\0') != std::string_view::npos) return false;
            if (!g_utf8_validate(key.data(), static_cast<gssize>(key.size()), nullptr)) return false;
            if (!session_bus_configured()) return false;
            const std::string text(key);
            gboolean stored = FALSE;
            const bool ok = run_guarded(timeout_, [&](GCancellable* c, GError** e) {
                stored = secret_password_store_sync(api_key_schema(), SECRET_COLLECTION_DEFAULT, kLabel,
                                                    text.c_str(), c, e, "service", kService, "user", kUser,
                                                    nullptr);
            });
            return ok && stored;
        } catch (...) {
            return false;
        }
    }

    bool delete_api_key() noexcept override {
        try {
            if (!session_bus_configured()) return false;
            // FALSE without an error means there was nothing to remove.
            return run_guarded(timeout_, [&](GCancellable* c, GError** e) {
                secret_password_clear_sync(api_key_schema(), c, e, "service", kService, "user", kUser, nullptr);
            });
        } catch (...) {
            return false;
        }
    }

private:
    std::chrono::milliseconds timeout_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_platform_credential_store(std::chrono::milliseconds call_timeout) {
    return std::make_unique<SecretServiceStore>(call_timeout);
}

}  // namespace ladderscope

#endif  // !_WIN32
