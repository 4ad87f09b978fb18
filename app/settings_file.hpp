#pragma once
// The settings file: where it lives, reading it (including the one-time move
// of an API key left there by an older version into the credential store),
// and updating it.
//
// Updates inside this process are serialised (one read-modify-write at a
// time) and each write replaces the file atomically, so two overlapping
// updates keep both changes and a crash mid-write leaves the old file whole.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/settings_json.hpp"
#include "base/expected.hpp"

namespace ladderscope {

class CredentialStore;

// Looks up one environment variable; tests substitute their own.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

// The variables of this process.
const Environment& process_environment();

// The variable `name` as a path, when it is set to an absolute one.
std::optional<std::filesystem::path> absolute_env_path(const Environment& env, std::string_view name);

// The settings file under the user's roaming configuration folder ("...",
// "orvane", "ladderscope-gui", "config", "settings.json"): on Linux the XDG
// config home ($XDG_CONFIG_HOME when absolute, else $HOME/.config), on Windows
// the RoamingAppData known folder. Absent when the folder cannot be determined.
std::optional<std::filesystem::path> settings_file_path(const Environment& env = process_environment());

// The file of older versions, $HOME/.config/orvane/ladderscope-gui.json; read
// (never written) when the settings file does not exist. Absent unless HOME is
// an absolute path in UTF-8.
std::optional<std::filesystem::path> legacy_settings_file_path(const Environment& env = process_environment());

// The saved settings, never with an API key. Never fails: a missing file
// gives the empty record. A file that cannot be read as it is (malformed, of
// the wrong shape, too big, unreadable) is first kept beside itself as
// "settings.json.unreadable-<UTC time>" (one copy per content, named in one
// warning), and what can still be read from it is used (see
// salvage_saved_settings); if no copy can be made, the file is left as it is
// and every write refuses to replace it. A non-empty key found in the file
// is handed to `credentials`; only when the store takes it is the file
// rewritten without it (a refused key stays in the file, not lost).
SavedSettings read_saved_settings(CredentialStore& credentials, const Environment& env = process_environment());

// Replaces the settings file with `settings` (api_key written as null),
// creating its folders. Errors are the system's texts, or "could not
// determine config directory".
Expected<void> write_saved_settings(const SavedSettings& settings, const Environment& env = process_environment());

// Reads the file, lets `change` edit the record and writes it back, all under
// one lock, so concurrent updates never undo each other. `change` must not
// call back into this file's functions. The record handed to `change` carries
// a key still waiting in the file from an older version, if any: left alone it
// is moved into `credentials` (and kept in the file only while the store
// refuses it); cleared, it is dropped, as when the user has just set or
// removed the key. Any other key `change` sets is neither stored nor written.
// Fails with the write's error text.
Expected<void> update_saved_settings(CredentialStore& credentials,
                                     const std::function<void(SavedSettings&)>& change,
                                     const Environment& env = process_environment());

}  // namespace ladderscope
