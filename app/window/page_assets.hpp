#pragma once
// The page's assets as the web view requests them from the application's own
// origin, each with the headers it is served with. Only the three assets of
// the page are served; every other path is unknown.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/window/embedded_files.hpp"

namespace ladderscope::window {

// The origin the page is served from, and the address of its document.
inline constexpr std::string_view page_scheme = "ladderscope";
inline constexpr std::string_view page_host = "app";
inline constexpr std::string_view page_origin = "ladderscope://app";
inline constexpr std::string_view page_start_uri = "ladderscope://app/index.html";

// Whether `uri` is an address inside the page's origin (and so may use the
// bridge and be navigated to).
bool is_page_uri(std::string_view uri);

struct PageAsset {
    std::string_view body;
    std::string_view content_type;  // with the charset
};

class PageAssets {
public:
    // The page from `files`, which must hold "index.html", "main.js" and
    // "styles.css"; the content security policy is computed once here.
    explicit PageAssets(std::span<const EmbeddedFile> files = embedded_files());

    // The asset at `path` ("/index.html", "/main.js", "/styles.css"), or none.
    std::optional<PageAsset> find(std::string_view path) const;

    // The value of the Content-Security-Policy header of every response.
    const std::string& content_security_policy() const noexcept { return csp_; }

private:
    std::span<const EmbeddedFile> files_;
    std::string csp_;
};

// The script injected into every page before its own scripts run.
std::string_view bridge_script();

}  // namespace ladderscope::window
