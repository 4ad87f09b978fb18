#include "contract/credential_store.hpp"

namespace ladderscope {

std::optional<std::string> InMemoryCredentialStore::read_api_key() noexcept {
    std::lock_guard lock(mutex_);
    if (!available_) return std::nullopt;
    return key_;
}

bool InMemoryCredentialStore::store_api_key(std::string_view key) noexcept {
    std::lock_guard lock(mutex_);
    if (!available_) return false;
    key_ = std::string(key);
    return true;
}

bool InMemoryCredentialStore::delete_api_key() noexcept {
    std::lock_guard lock(mutex_);
    if (!available_) return false;
    key_.reset();
    return true;
}

void InMemoryCredentialStore::set_availability(Availability availability) {
    std::lock_guard lock(mutex_);
    available_ = availability == Availability::available;
}

std::optional<std::string> InMemoryCredentialStore::held_key() const {
    std::lock_guard lock(mutex_);
    return key_;
}

}  // namespace ladderscope
