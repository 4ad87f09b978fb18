#include "app/window/page_assets.hpp"

#include <array>
#include <stdexcept>

#include "app/window/content_policy.hpp"

namespace ladderscope::window {
namespace {

constexpr std::string_view kPagePrefix = "page/";

struct ContentType {
    std::string_view extension;
    std::string_view type;
};

constexpr std::array kContentTypes{
    ContentType{".html", "text/html; charset=utf-8"},
    ContentType{".js", "text/javascript; charset=utf-8"},
    ContentType{".css", "text/css; charset=utf-8"},
    ContentType{".svg", "image/svg+xml"},
    ContentType{".png", "image/png"},
};

std::optional<std::string_view> content_type_of(std::string_view name) {
    for (const auto& t : kContentTypes)
        if (name.size() > t.extension.size() && name.ends_with(t.extension)) return t.type;
    return std::nullopt;
}

std::optional<std::string_view> file_named(std::span<const EmbeddedFile> files, std::string_view name) {
    for (const auto& f : files)
        if (f.name == name) return f.content;
    return std::nullopt;
}

}  // namespace

std::vector<ResponseHeader> page_response_headers(std::string_view content_type, std::string_view csp) {
    return {
        {"Content-Type", std::string(content_type)},
        {"Content-Security-Policy", std::string(csp)},
        {"X-Content-Type-Options", "nosniff"},
        {"Cache-Control", "no-store"},
    };
}

bool is_page_uri(std::string_view uri) {
    return uri.size() > page_origin.size() && uri.substr(0, page_origin.size()) == page_origin &&
           uri[page_origin.size()] == '/';
}

PageAssets::PageAssets(std::span<const EmbeddedFile> files) {
    for (const auto& f : files) {
        if (!f.name.starts_with(kPagePrefix)) continue;
        const std::string_view relative = f.name.substr(kPagePrefix.size());
        const auto type = content_type_of(relative);
        if (!type) throw std::logic_error("page file of unknown type in the build: " + std::string(relative));
        assets_.push_back(Served{"/" + std::string(relative), PageAsset{f.content, *type}});
    }
    const auto index = find("/index.html");
    if (!index) throw std::logic_error("page asset missing from the build: index.html");
    csp_ = content_policy_for(index->body);
}

std::optional<PageAsset> PageAssets::find(std::string_view path) const {
    for (const auto& asset : assets_)
        if (asset.path == path) return asset.asset;
    return std::nullopt;
}

std::string_view bridge_script() {
    auto script = file_named(embedded_files(), "bridge.js");
    return script ? *script : std::string_view{};
}

}  // namespace ladderscope::window
