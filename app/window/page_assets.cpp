#include "app/window/page_assets.hpp"

#include <array>
#include <stdexcept>

#include "app/window/content_policy.hpp"

namespace ladderscope::window {
namespace {

struct ServedAsset {
    std::string_view path;
    std::string_view file;
    std::string_view content_type;
};

constexpr std::array served{
    ServedAsset{"/index.html", "index.html", "text/html; charset=utf-8"},
    ServedAsset{"/main.js", "main.js", "text/javascript; charset=utf-8"},
    ServedAsset{"/styles.css", "styles.css", "text/css; charset=utf-8"},
};

std::optional<std::string_view> file_named(std::span<const EmbeddedFile> files, std::string_view name) {
    for (const auto& f : files)
        if (f.name == name) return f.content;
    return std::nullopt;
}

}  // namespace

bool is_page_uri(std::string_view uri) {
    return uri.size() > page_origin.size() && uri.substr(0, page_origin.size()) == page_origin &&
           uri[page_origin.size()] == '/';
}

PageAssets::PageAssets(std::span<const EmbeddedFile> files) : files_(files) {
    for (const auto& asset : served)
        if (!file_named(files_, asset.file)) throw std::logic_error("page asset missing from the build: " + std::string(asset.file));
    csp_ = content_policy_for(*file_named(files_, "index.html"));
}

std::optional<PageAsset> PageAssets::find(std::string_view path) const {
    for (const auto& asset : served)
        if (asset.path == path) return PageAsset{*file_named(files_, asset.file), asset.content_type};
    return std::nullopt;
}

std::string_view bridge_script() {
    auto script = file_named(embedded_files(), "bridge.js");
    return script ? *script : std::string_view{};
}

}  // namespace ladderscope::window
