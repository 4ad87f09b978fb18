#pragma once
// Files compiled into the executable (the page's assets and the bridge
// script), generated at build time from the source tree.
#include <cstddef>
#include <span>
#include <string_view>

namespace ladderscope::window {

struct EmbeddedFile {
    std::string_view name;  // file name, e.g. "index.html"
    std::string_view content;
};

// Every embedded file, in a fixed order.
std::span<const EmbeddedFile> embedded_files();

}  // namespace ladderscope::window
