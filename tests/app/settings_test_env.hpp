#pragma once
// A private home folder per test and an environment that points into it, so
// the settings tests never touch the real user's files. On Windows the
// settings file and the recordings are in the user's known folders, which no
// variable moves: there this program's folders in them are cleared when a
// test starts and ends (the tests run in a Wine prefix of their own, and the
// app suite's tests take turns, see tests/CMakeLists.txt).
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "app/recording_paths.hpp"
#include "app/settings_file.hpp"
#include "support/test_platform.hpp"

namespace ladderscope {

// Readable failure messages: the record as the file would hold it.
inline void PrintTo(const SavedSettings& settings, std::ostream* out) {
    *out << format_saved_settings(settings, ApiKeyInFile::as_given);
}

}  // namespace ladderscope

namespace ladderscope::testing {

class TempHome {
public:
    TempHome() {
        root_ = make_temp_folder("ladderscope-test");
        vars_["HOME"] = root_.string();
        clear_known_folders();
    }
    ~TempHome() {
        std::error_code ec;
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(root_, ec);
        clear_known_folders();
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    void set(const std::string& name, std::optional<std::string> value) {
        if (value) {
            vars_[name] = *value;
        } else {
            vars_.erase(name);
        }
    }

    Environment env() const {
        return [vars = vars_](std::string_view name) -> std::optional<std::string> {
            auto it = vars.find(std::string(name));
            if (it == vars.end()) return std::nullopt;
            return it->second;
        };
    }

    std::filesystem::path settings_path() const { return *settings_file_path(env()); }
    std::filesystem::path legacy_path() const { return root_ / ".config" / "orvane" / "ladderscope-gui.json"; }

private:
    static void clear_known_folders() {
#ifdef _WIN32
        std::error_code ec;
        // ...\AppData\Roaming\orvane and ...\AppData\Local\orvane.
        if (auto settings = settings_file_path()) std::filesystem::remove_all(settings->parent_path().parent_path().parent_path(), ec);
        if (auto recordings = recordings_folder()) std::filesystem::remove_all(recordings->parent_path().parent_path(), ec);
#endif
    }

    std::filesystem::path root_;
    std::map<std::string, std::string> vars_;
};

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace ladderscope::testing
