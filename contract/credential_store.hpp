#pragma once
// The operating system's credential store, reduced to the one entry this
// program keeps there: the relay API key. Nothing else about the key is stored
// anywhere; in particular it never goes into the settings file or the log.
//
// A store that is unreachable, locked or refusing is not an error worth
// reporting: reading then gives no key, and writing or deleting does nothing.
// Store and delete still say whether they took effect, because moving a key
// out of an old settings file must not drop it when the store refuses it.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ladderscope {

// The entry's identity in the credential store.
struct CredentialEntry {
    std::string_view service;
    std::string_view user;
};
inline constexpr CredentialEntry api_key_entry{"orvane-ladderscope-gui", "api-key"};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // The stored key; absent when the store is unavailable, holds no entry or
    // holds a secret that is not valid UTF-8 text. Never throws, never hangs.
    virtual std::optional<std::string> read_api_key() noexcept = 0;
    // Creates the entry or replaces its secret; true when the store took it.
    virtual bool store_api_key(std::string_view key) noexcept = 0;
    // Removes the entry; true when it is gone afterwards (also when it was
    // never there).
    virtual bool delete_api_key() noexcept = 0;
};

// A store held in memory, for tests of the modules that use one. It can be
// switched to refuse every call, like an unavailable platform store.
class InMemoryCredentialStore final : public CredentialStore {
public:
    enum class Availability { available, unavailable };

    InMemoryCredentialStore() = default;
    explicit InMemoryCredentialStore(std::optional<std::string> key) : key_(std::move(key)) {}

    std::optional<std::string> read_api_key() noexcept override;
    bool store_api_key(std::string_view key) noexcept override;
    bool delete_api_key() noexcept override;

    void set_availability(Availability availability);
    // What the store holds, whatever its availability (for assertions).
    std::optional<std::string> held_key() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> key_;
    bool available_ = true;
};

}  // namespace ladderscope
