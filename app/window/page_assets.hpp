#pragma once
// The page's assets as the web view requests them from the application's own
// origin, each with the headers it is served with. Every file of page/ is
// served at its path below page/ with the content type of its extension;
// every other path is unknown.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/window/embedded_files.hpp"

namespace ladderscope::window {

// The origin the page is served from, and the address of its document.
inline constexpr std::string_view page_scheme = "ladderscope";
inline constexpr std::string_view page_host = "app";
inline constexpr std::string_view page_origin = "ladderscope://app";
inline constexpr std::string_view page_start_uri = "ladderscope://app/index.html";

// Whether `uri` is an address inside the page's origin (and so may use the
// bridge and be navigated to). Every other navigation is refused.
bool is_page_uri(std::string_view uri);

// The headers of every response of the page's scheme, in this order: the
// content type, the content security policy, no sniffing, no caching.
struct ResponseHeader {
    std::string_view name;
    std::string value;
};
std::vector<ResponseHeader> page_response_headers(std::string_view content_type, std::string_view csp);

// The answer to a path that is no asset: 404 with this text body.
inline constexpr int not_found_status = 404;
inline constexpr std::string_view not_found_body = "Not Found";
inline constexpr std::string_view not_found_content_type = "text/plain; charset=utf-8";

// How often the page is loaded again after its web process crashed; a page
// that keeps killing its process is left blank rather than reloaded forever.
inline constexpr int max_reloads_after_crash = 5;

struct PageAsset {
    std::string_view body;
    std::string_view content_type;  // with the charset
};

class PageAssets {
public:
    // The page from the files of `files` named "page/...", which must hold
    // "page/index.html"; a page file of an unknown type is a build fault and
    // throws. The content security policy is computed once here.
    explicit PageAssets(std::span<const EmbeddedFile> files = embedded_files());

    // The asset at `path` ("/index.html", "/main.js", ...), or none.
    std::optional<PageAsset> find(std::string_view path) const;

    // The value of the Content-Security-Policy header of every response.
    const std::string& content_security_policy() const noexcept { return csp_; }

private:
    struct Served {
        std::string path;
        PageAsset asset;
    };
    std::vector<Served> assets_;
    std::string csp_;
};

// The script injected into every page before its own scripts run.
std::string_view bridge_script();

}  // namespace ladderscope::window
