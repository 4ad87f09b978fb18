#include "app/settings_file.hpp"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "base/logging.hpp"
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

// True when the two files hold the same bytes (read a block at a time).
bool same_content(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    const auto size = fs::file_size(a, ec);
    if (ec || fs::file_size(b, ec) != size || ec) return false;
    std::ifstream in_a(a, std::ios::binary);
    std::ifstream in_b(b, std::ios::binary);
    if (!in_a || !in_b) return false;
    char block_a[4096];
    char block_b[4096];
    for (;;) {
        in_a.read(block_a, sizeof block_a);
        in_b.read(block_b, sizeof block_b);
        if (in_a.gcount() != in_b.gcount()) return false;
        if (std::char_traits<char>::compare(block_a, block_b, static_cast<std::size_t>(in_a.gcount())) != 0) {
            return false;
        }
        if (!in_a || !in_b) return in_a.eof() && in_b.eof();
    }
}

// "<name>.unreadable-" and the UTC time, 20270104T123953Z.
std::string copy_name(const fs::path& file) {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    return fmt::format("{}.unreadable-{:04}{:02}{:02}T{:02}{:02}{:02}Z", file.filename().string(), utc.tm_year + 1900,
                       utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

struct Copy {
    fs::path path;
    bool made = false;  // false: an earlier copy already held these bytes
};

// Keeps a copy of `file` beside it, one per content: a copy that already
// holds these bytes is the copy. Owner-only, as the file may hold an old
// key. The copy, or the system's error text.
Expected<Copy> keep_copy(const fs::path& file, const std::optional<std::string>& text) {
    const fs::path folder = file.parent_path();
    const std::string prefix = file.filename().string() + ".unreadable-";
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) == 0 && same_content(file, it->path())) return Copy{it->path(), false};
    }
    const std::string base = copy_name(file);
    fs::path copy = folder / base;
    for (int n = 2; something_at(copy) && n < 100; ++n) copy = folder / (base + "-" + std::to_string(n));
    if (text) {
        if (auto written = replace_file_atomically(copy, *text); !written) return make_error(written.error());
        return Copy{copy, true};
    }
    // Too big to read whole, or not readable at all: copied as it is, if it can be.
    if (!fs::copy_file(file, copy, fs::copy_options::none, ec)) return make_error(ec.message());
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    return Copy{copy, true};
}

// The names of the members a record holds, for the warning.
std::string member_names(const SavedSettings& s) {
    std::string out;
    auto add = [&](bool present, const char* name) {
        if (!present) return;
        if (!out.empty()) out += ", ";
        out += name;
    };
    add(s.remote.has_value(), "remote");
    add(s.api_key.has_value(), "api_key");
    add(s.protocol.has_value(), "protocol");
    add(s.quic_url.has_value(), "quic_url");
    add(s.depth.has_value(), "depth");
    add(s.tunnel_quic_url.has_value(), "tunnel_quic_url");
    add(s.tunnel_ibkr_host.has_value(), "tunnel_ibkr_host");
    add(s.ibkr_host.has_value(), "ibkr_host");
    add(s.ibkr_port.has_value(), "ibkr_port");
    add(s.zoom.has_value(), "zoom");
    add(s.liquidity_columns.has_value(), "liquidity_columns");
    add(s.liquidity_window.has_value(), "liquidity_window");
    add(s.price_grouping.has_value(), "price_grouping");
    return out.empty() ? std::string("none") : out;
}

// What a read of the file found.
struct Loaded {
    SavedSettings record;  // key included
    // A damaged file could not be kept aside: nothing may replace it.
    std::optional<std::string> keep_as_is;
};

// The record as the file holds it, key included: the settings file if
// anything is at its path, else the legacy file, else nothing. A file that
// is there but cannot be read as it is (not JSON, the wrong shape, too big,
// unreadable) is first kept beside itself, before anything can replace it,
// and what can still be read from it is used; one warning names the copy.
Loaded load(const Environment& env) {
    std::optional<fs::path> source;
    if (auto path = settings_file_path(env); path && something_at(*path)) {
        source = std::move(path);
    } else if (auto legacy = legacy_settings_file_path(env); legacy && something_at(*legacy)) {
        source = std::move(legacy);
    }
    if (!source) return {};
    const auto text = read_file(*source);
    if (text) {
        if (auto parsed = parse_saved_settings(*text)) return {std::move(*parsed), std::nullopt};
    }
    Loaded loaded;
    if (text) loaded.record = salvage_saved_settings(*text);
    auto& log = log::target(log::gui);
    const auto copy = keep_copy(*source, text);
    if (!copy) {
        loaded.keep_as_is = fmt::format("The settings file {} cannot be read, and no copy of it could be kept ({}): "
                                        "it is left as it is",
                                        source->string(), copy.error());
        log.warn("{}", *loaded.keep_as_is);
        return loaded;
    }
    // One warning per copy in this process: the file is read again by every
    // update until one replaces it.
    static std::set<fs::path> warned;
    if (warned.insert(copy->path).second || copy->made) {
        log.warn("The settings file {} cannot be read as it is; it is kept as {}, and the settings still readable "
                 "from it are used ({})",
                 source->string(), copy->path.string(), member_names(loaded.record));
    }
    return loaded;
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
    Loaded loaded = load(env);
    SavedSettings& record = loaded.record;
    if (auto key = take_key(record)) {
        // Rewritten only once the store holds the key: dropping it from the
        // file first would lose it whenever the store is locked or missing.
        if (credentials.store_api_key(*key) && !loaded.keep_as_is) (void)write_locked(record, ApiKeyInFile::null, env);
    }
    return record;
}

Expected<void> write_saved_settings(const SavedSettings& settings, const Environment& env) {
    std::lock_guard lock(file_mutex());
    // A damaged file is kept aside first, as by every other write.
    if (auto kept = load(env).keep_as_is) return make_error(*kept);
    return write_locked(settings, ApiKeyInFile::null, env);
}

Expected<void> update_saved_settings(CredentialStore& credentials,
                                     const std::function<void(SavedSettings&)>& change, const Environment& env) {
    std::lock_guard lock(file_mutex());
    Loaded loaded = load(env);
    if (loaded.keep_as_is) return make_error(*loaded.keep_as_is);
    SavedSettings& record = loaded.record;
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
