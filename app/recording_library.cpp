#include "app/recording_library.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "app/recording_paths.hpp"
#include "base/json_writer.hpp"
#include "base/utf8.hpp"

namespace ladderscope {

namespace fs = std::filesystem;

std::vector<RecordingFileInfo> list_recordings(const fs::path& folder) {
    std::vector<RecordingFileInfo> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return out;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const auto& entry = *it;
        std::error_code entry_ec;
        if (!entry.is_regular_file(entry_ec) || entry_ec) continue;
        std::string name = entry.path().filename().string();
        if (!name.ends_with(kRecordingExtension) || name.starts_with('.') || !is_valid_utf8(name)) continue;
        RecordingFileInfo info;
        info.bytes = entry.file_size(entry_ec);
        if (entry_ec) continue;
        const auto modified = entry.last_write_time(entry_ec);
        if (entry_ec) continue;
        const auto system = std::chrono::file_clock::to_sys(modified);
        info.modified_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(system.time_since_epoch()).count();
        info.file = std::move(name);
        out.push_back(std::move(info));
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return a.modified_ms != b.modified_ms ? a.modified_ms > b.modified_ms : a.file < b.file;
    });
    if (out.size() > kMaxListedRecordings) out.resize(kMaxListedRecordings);
    return out;
}

std::string to_json(const std::vector<RecordingFileInfo>& recordings) {
    std::string out;
    out.reserve(16 + 80 * recordings.size());
    JsonWriter w(out);
    w.begin_array();
    for (const auto& r : recordings) {
        w.begin_object();
        w.key("file").value(r.file);
        w.key("bytes").value(r.bytes);
        w.key("modified_ms").value(r.modified_ms);
        w.end_object();
    }
    w.end_array();
    return out;
}

Expected<fs::path> recording_in_folder(const fs::path& folder, std::string_view name) {
    const bool bare = !name.empty() && name.find_first_of("/\\") == std::string_view::npos &&
                      name.find('\0') == std::string_view::npos && !name.starts_with('.') &&
                      name.ends_with(kRecordingExtension) && is_valid_utf8(name);
    if (!bare) return make_error(kNotARecordingName);
    return folder / fs::path(std::string(name));
}

}  // namespace ladderscope
