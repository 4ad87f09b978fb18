#pragma once
// Replacing a small file so that readers see either the old or the new
// content in full, even across a crash or power loss.
#include <filesystem>
#include <string_view>

#include "base/expected.hpp"

namespace ladderscope {

// Writes `content` to a new file beside `target`, flushes it to the disk and
// renames it over `target`. On failure `target` is untouched, no temporary
// file is left behind and the error is the system's text. The folder must
// exist.
Expected<void> replace_file_atomically(const std::filesystem::path& target, std::string_view content);

}  // namespace ladderscope
