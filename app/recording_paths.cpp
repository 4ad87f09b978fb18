#include "app/recording_paths.hpp"

#include <ctime>

#include <fmt/format.h>

#include "base/private_folder.hpp"

#ifdef _WIN32
#include <shlobj.h>
#endif

namespace ladderscope {

namespace fs = std::filesystem;

std::optional<fs::path> recordings_folder([[maybe_unused]] const Environment& env) {
    std::optional<fs::path> data;
#ifdef _WIN32
    PWSTR raw = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &raw))) data = fs::path(raw);
    CoTaskMemFree(raw);
#else
    if (auto xdg = absolute_env_path(env, "XDG_DATA_HOME")) data = xdg;
    else if (auto home = absolute_env_path(env, "HOME")) data = *home / ".local" / "share";
#endif
    if (!data) return std::nullopt;
    return *data / "orvane" / "ladderscope-gui" / "recordings";
}

Expected<fs::path> private_recordings_folder(const Environment& env) {
    const auto folder = recordings_folder(env);
#ifdef _WIN32
    if (!folder) return make_error("The recordings folder is unknown: Windows does not tell the LocalAppData folder");
#else
    if (!folder) return make_error("The recordings folder is unknown: neither XDG_DATA_HOME nor HOME is set");
#endif
    const auto problem = make_private_folder(*folder);
    if (!problem) return *folder;
    const std::string shown = folder->string();
    switch (problem->refusal) {
        case FolderRefusal::cannot_make: break;
        case FolderRefusal::symbolic_link:
            return make_error("The recordings folder " + shown +
                              " is a symbolic link; recordings are kept only in a folder of your own");
        case FolderRefusal::not_a_folder: return make_error("The recordings folder " + shown + " is not a folder");
        case FolderRefusal::not_owned:
            return make_error("The recordings folder " + shown + " belongs to another user");
    }
    return make_error("Cannot make the recordings folder " + shown + ": " + problem->reason);
}

std::string recording_file_name(std::string_view symbol, std::chrono::system_clock::time_point start) {
    std::string name;
    for (const char c : symbol.substr(0, 32)) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '-';
        name += keep ? c : '_';
    }
    if (name.empty() || name.front() == '.') name.insert(name.begin(), '_');
    const std::time_t t = std::chrono::system_clock::to_time_t(start);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    return fmt::format("{}-{:04}{:02}{:02}-{:02}{:02}{:02}{}", name, local.tm_year + 1900, local.tm_mon + 1,
                       local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, kRecordingExtension);
}

}  // namespace ladderscope
