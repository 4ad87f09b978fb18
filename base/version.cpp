#include "base/version.hpp"

#include "base/version_info.hpp"

namespace ladderscope {

// Constant-initialised (a literal), so usable from other static initialisers.
const std::string_view APP_VERSION = LADDERSCOPE_APP_VERSION;

std::string window_title(std::optional<std::string_view> symbol) {
    std::string title;
    if (symbol) title.append(*symbol).append(" \u2014 ");
    title.append("orvaneL2 v").append(APP_VERSION);
    return title;
}

}  // namespace ladderscope
