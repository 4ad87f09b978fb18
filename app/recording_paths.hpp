#pragma once
// Where the recordings made from the page go: files named by the symbol and
// the local time of the start, in the user's data folder. The page never
// names a file itself.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/settings_file.hpp"
#include "base/expected.hpp"

namespace ladderscope {

inline constexpr std::string_view kRecordingExtension = ".lsrec";

// "orvane/ladderscope-gui/recordings" under the user's data folder: on Linux
// $XDG_DATA_HOME when absolute, else $HOME/.local/share; on Windows the
// LocalAppData known folder. Absent when the folder cannot be determined.
std::optional<std::filesystem::path> recordings_folder(const Environment& env = process_environment());

// The recordings folder, made when missing and closed to others, ready to
// take or give recordings; or why it cannot: it is unknown, cannot be made,
// or is refused as a symbolic link or a folder of another user (see
// base/private_folder.hpp). Blocking.
Expected<std::filesystem::path> private_recordings_folder(const Environment& env = process_environment());

// "ABAT-20261215-093000.lsrec": the symbol (any character other than a
// letter, a digit, '.' or '-' as '_'; at most 32 of them) and the local date
// and time of `start`.
std::string recording_file_name(std::string_view symbol, std::chrono::system_clock::time_point start);

}  // namespace ladderscope
