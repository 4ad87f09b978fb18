#include "app/recording_paths.hpp"

#include <ctime>

#include <fmt/format.h>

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
