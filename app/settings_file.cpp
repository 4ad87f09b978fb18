#include "app/settings_file.hpp"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <system_error>

#include "base/atomic_file.hpp"
#include "base/utf8.hpp"
#include "contract/credential_store.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#ifdef _MSC_VER
#pragma comment(lib, "shell32.lib")
#pragma comment(lib, "ole32.lib")
#endif
#endif

namespace ladderscope {
namespace fs = std::filesystem;

namespace {

// Larger than any file this program writes by orders of magnitude; a bigger
// one is not ours and is not read into memory.
constexpr std::uintmax_t kMaxFileSize = 1 << 20;

// One read-modify-write of the file at a time in this process.
std::mutex& file_mutex() {
    static std::mutex mutex;
    return mutex;
}

#ifdef _WIN32
std::optional<fs::path> known_folder(REFKNOWNFOLDERID id) {
    PWSTR raw = nullptr;
    std::optional<fs::path> path;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &raw))) path = fs::path(raw);
    CoTaskMemFree(raw);
    return path;
}
#endif

// The roaming configuration folder, the one the settings file lives under.
std::optional<fs::path> config_home([[maybe_unused]] const Environment& env) {
#ifdef _WIN32
    // Both folders must be known, as with every other per-user location here.
    if (!known_folder(FOLDERID_LocalAppData)) return std::nullopt;
    return known_folder(FOLDERID_RoamingAppData);
#else
    if (auto xdg = absolute_env_path(env, "XDG_CONFIG_HOME")) return xdg;
    if (auto home = absolute_env_path(env, "HOME")) return *home / ".config";
    return std::nullopt;
#endif
}

bool something_at(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

std::optional<std::string> read_file(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec || size > kMaxFileSize) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.gcount() != static_cast<std::streamsize>(text.size())) return std::nullopt;
    // A file that grew since file_size() was taken is read as damaged.
    if (in.peek() != std::char_traits<char>::eof()) return std::nullopt;
    return text;
}

// The record as the file holds it, key included: the settings file if
// anything is at its path, else the legacy file, else nothing.
SavedSettings load(const Environment& env) {
    std::optional<fs::path> source;
    if (auto path = settings_file_path(env); path && something_at(*path)) {
        source = std::move(path);
    } else if (auto legacy = legacy_settings_file_path(env); legacy && something_at(*legacy)) {
        source = std::move(legacy);
    }
    if (!source) return {};
    const auto text = read_file(*source);
    if (!text) return {};
    return parse_saved_settings(*text).value_or(SavedSettings{});
}

// Takes the key out of the record; only a non-empty key counts as one.
std::optional<std::string> take_key(SavedSettings& record) {
    auto key = std::exchange(record.api_key, std::nullopt);
    if (key && key->empty()) key.reset();
    return key;
}

Expected<void> write_locked(const SavedSettings& record, ApiKeyInFile key, const Environment& env) {
    const auto path = settings_file_path(env);
    if (!path) return make_error("could not determine config directory");
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    if (ec) return make_error(ec.message());
    return replace_file_atomically(*path, format_saved_settings(record, key));
}

}  // namespace

// A path from an environment value (UTF-8 on Windows, bytes elsewhere).
fs::path path_from_env(const std::string& value) {
#ifdef _WIN32
    return fs::path(std::u8string(value.begin(), value.end()));
#else
    return fs::path(value);
#endif
}

std::optional<fs::path> absolute_env_path(const Environment& env, std::string_view name) {
    auto value = env(name);
    if (!value || value->empty()) return std::nullopt;
    fs::path path = path_from_env(*value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}


const Environment& process_environment() {
    static const Environment env = [](std::string_view name) -> std::optional<std::string> {
#ifdef _WIN32
        const std::wstring wide_name(name.begin(), name.end());
        const wchar_t* value = _wgetenv(wide_name.c_str());
        if (!value) return std::nullopt;
        const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, value, -1, nullptr, 0, nullptr, nullptr);
        if (size <= 0) return std::nullopt;
        std::string out(static_cast<std::size_t>(size), '\0');
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, value, -1, out.data(), size, nullptr, nullptr);
        out.pop_back();  // the terminating NUL
        return out;
#else
        const char* value = std::getenv(std::string(name).c_str());
        if (!value) return std::nullopt;
        return std::string(value);
#endif
    };
    return env;
}

std::optional<fs::path> settings_file_path(const Environment& env) {
    auto base = config_home(env);
    if (!base) return std::nullopt;
    return *base / "orvane" / "ladderscope-gui" / "config" / "settings.json";
}

std::optional<fs::path> legacy_settings_file_path(const Environment& env) {
    const auto home = env("HOME");
    if (!home || !is_valid_utf8(*home)) return std::nullopt;
    auto path = absolute_env_path(env, "HOME");
    if (!path) return std::nullopt;
    return *path / ".config" / "orvane" / "ladderscope-gui.json";
}

SavedSettings read_saved_settings(CredentialStore& credentials, const Environment& env) {
    std::lock_guard lock(file_mutex());
    SavedSettings record = load(env);
    if (auto key = take_key(record)) {
        // Rewritten only once the store holds the key: dropping it from the
        // file first would lose it whenever the store is locked or missing.
        if (credentials.store_api_key(*key)) (void)write_locked(record, ApiKeyInFile::null, env);
    }
    return record;
}

Expected<void> write_saved_settings(const SavedSettings& settings, const Environment& env) {
    std::lock_guard lock(file_mutex());
    return write_locked(settings, ApiKeyInFile::null, env);
}

Expected<void> update_saved_settings(CredentialStore& credentials,
                                     const std::function<void(SavedSettings&)>& change, const Environment& env) {
    std::lock_guard lock(file_mutex());
    SavedSettings record = load(env);
    const auto waiting_key = take_key(record);
    record.api_key = waiting_key;
    change(record);
    // Only the key that was waiting in the file can be moved or kept; one the
    // change cleared is dropped, and one it made up goes nowhere. The write
    // below replaces the file anyway, so a moved key needs no write of its own.
    const bool keep_key = waiting_key && record.api_key == waiting_key && !credentials.store_api_key(*waiting_key);
    if (!keep_key) record.api_key.reset();
    return write_locked(record, keep_key ? ApiKeyInFile::as_given : ApiKeyInFile::null, env);
}

}  // namespace ladderscope
