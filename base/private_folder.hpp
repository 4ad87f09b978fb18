#pragma once
// A folder of the user's own that this program writes files into: made when
// missing, refused when it is a symbolic link or belongs to someone else
// (whoever owns it could read or swap the files), and closed to others.
#include <filesystem>
#include <optional>
#include <string>

namespace ladderscope {

enum class FolderRefusal {
    cannot_make,      // the system refused to make it; `reason` says why
    symbolic_link,    // a symbolic link (on Windows any reparse point)
    not_a_folder,     // something else is there
    not_owned,        // owned by another user
};

struct FolderProblem {
    FolderRefusal refusal;
    std::string reason;  // the system's text, for cannot_make
};

// Makes `folder` and every missing folder above it, checks that `folder`
// itself is a real folder of this process's user, and makes it 0700 (on
// Windows a protected DACL of the user alone). Nothing is changed on a
// folder that is refused. Blocking.
std::optional<FolderProblem> make_private_folder(const std::filesystem::path& folder);

}  // namespace ladderscope
