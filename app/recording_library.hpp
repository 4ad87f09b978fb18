#pragma once
// The recordings the page may open: the files of the recordings folder,
// listed for the page, and a name the page picked, turned back into a file
// of that folder. The page only ever names a file of the list; nothing it
// sends can reach a file elsewhere.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"

namespace ladderscope {

inline constexpr std::size_t kMaxListedRecordings = 500;
inline constexpr const char* kNotARecordingName = "Not the name of a recording in the recordings folder";

struct RecordingFileInfo {
    std::string file;  // the bare name, UTF-8
    std::uint64_t bytes = 0;
    std::int64_t modified_ms = 0;  // Unix time
};

// The recordings of `folder`, newest first, at most kMaxListedRecordings:
// regular files named "*.lsrec" whose names are UTF-8. A folder that does
// not exist (nothing recorded yet) lists nothing. Blocking.
std::vector<RecordingFileInfo> list_recordings(const std::filesystem::path& folder);

// "list_recordings"'s result: [{"file":..,"bytes":..,"modified_ms":..}, ...].
std::string to_json(const std::vector<RecordingFileInfo>& recordings);

// The file of `name` in `folder`: a bare file name ending in ".lsrec", with
// no separator and not starting with '.', or the reason it is not one.
Expected<std::filesystem::path> recording_in_folder(const std::filesystem::path& folder, std::string_view name);

}  // namespace ladderscope
