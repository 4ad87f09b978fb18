#include "app/window/page_assets.hpp"

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "app/window/content_policy.hpp"

namespace ladderscope::window {
namespace {

std::string read_source_file(const std::string& relative) {
    std::ifstream in(std::string(LADDERSCOPE_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(PageAssets, ServesTheThreeAssetsByteForByteWithTheirTypes) {
    struct Case {
        const char* path;
        const char* source;
        const char* content_type;
    };
    constexpr Case cases[] = {
        {"/index.html", "page/index.html", "text/html; charset=utf-8"},
        {"/main.js", "page/main.js", "text/javascript; charset=utf-8"},
        {"/styles.css", "page/styles.css", "text/css; charset=utf-8"},
    };
    const PageAssets assets;
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.path);
        auto asset = assets.find(tc.path);
        ASSERT_TRUE(asset);
        EXPECT_EQ(asset->content_type, tc.content_type);
        const std::string source = read_source_file(tc.source);
        ASSERT_FALSE(source.empty());
        EXPECT_TRUE(asset->body == source) << "embedded copy differs from " << tc.source;
    }
}

TEST(PageAssets, ServesNothingElse) {
    constexpr const char* paths[] = {"/",          "",           "index.html", "/INDEX.HTML", "/bridge.js",
                                     "/../index.html", "/index.html/", "/favicon.ico", "/main.js.map"};
    const PageAssets assets;
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(assets.find(path));
    }
}

TEST(PageAssets, PolicyHashesThePageInlineScripts) {
    const PageAssets assets;
    const std::string html = read_source_file("page/index.html");
    const auto scripts = inline_scripts(html);
    ASSERT_FALSE(scripts.empty()) << "the page's version badge is set by an inline script";
    const std::string& policy = assets.content_security_policy();
    EXPECT_EQ(policy.rfind("default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' ", 0), 0u)
        << policy;
    for (auto script : scripts) EXPECT_NE(policy.find(script_hash_source(script)), std::string::npos) << policy;
}

TEST(PageAssets, BridgeScriptIsEmbeddedButNotServed) {
    EXPECT_NE(bridge_script().find("__ladderscopeDeliver"), std::string_view::npos);
    EXPECT_FALSE(PageAssets().find("/bridge.js"));
}

TEST(PageUri, OnlyAddressesInsideThePageOriginCount) {
    struct Case {
        const char* uri;
        bool inside;
    };
    constexpr Case cases[] = {
        {"ladderscope://app/index.html", true},
        {"ladderscope://app/", true},
        {"ladderscope://app", false},
        {"ladderscope://apple/index.html", false},
        {"ladderscope://app.example.com/index.html", false},
        {"ladderscope://app@evil/index.html", false},
        {"https://evil.example/ladderscope://app/", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& tc : cases) EXPECT_EQ(is_page_uri(tc.uri), tc.inside) << tc.uri;
}

}  // namespace
}  // namespace ladderscope::window
