#pragma once
// The version text of this build: release number and source revision, e.g.
// "0.1.0 (0a1b2c3d)". Shown by --version, in the window title and by
// "get_version".
#include <optional>
#include <string>
#include <string_view>

namespace ladderscope {

// Fixed at build time; the generated header stays out of this one so that a
// new revision recompiles only version.cpp.
extern const std::string_view APP_VERSION;

// The main window's title: "orvaneL2 v<version>", with "<symbol> — " in front
// while a symbol is watched.
std::string window_title(std::optional<std::string_view> symbol = std::nullopt);

}  // namespace ladderscope
