/*
 * Compares what PageAssets serves with the files under page/ in the source tree, and checks which
 * paths it refuses. Small hand-made file tables show which sets of embedded files the constructor
 * rejects. Further tests tie the content security policy to the inline scripts of index.html and
 * settle which addresses count as inside the page's origin.
 */
#include "app/window/page_assets.hpp"

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "app/window/content_policy.hpp"

namespace ladderscope::window {
namespace {

// A file that cannot be opened gives an empty string, not an error, so callers must check for
// that. Binary mode keeps line ends as they are for the byte comparison.
std::string read_source_file(const std::string& relative) {
    std::ifstream in(std::string(LADDERSCOPE_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(PageAssets, ServesEveryPageFileByteForByteWithTheTypeOfItsExtension) {
    const std::map<std::string, std::string> types{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
    };
    const PageAssets assets;
    const std::filesystem::path page_dir = std::filesystem::path(LADDERSCOPE_SOURCE_DIR) / "page";
    std::size_t served = 0;
    // Walking the source directory, not a fixed list, makes a newly added page file fail here
    // until it is embedded.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(page_dir)) {
        if (!entry.is_regular_file()) continue;
        // The generic form uses forward slashes on every platform, as the request path does.
        const std::string relative = std::filesystem::relative(entry.path(), page_dir).generic_string();
        SCOPED_TRACE(relative);
        auto asset = assets.find("/" + relative);
        ASSERT_TRUE(asset) << "a file of page/ is not served";
        const auto type = types.find(entry.path().extension().string());
        ASSERT_NE(type, types.end());
        EXPECT_EQ(asset->content_type, type->second);
        const std::string source = read_source_file("page/" + relative);
        ASSERT_FALSE(source.empty());
        EXPECT_TRUE(asset->body == source) << "embedded copy differs";
        ++served;
    }
    // Without this, an empty page directory would pass, as the loop would check nothing.
    EXPECT_GE(served, 3u);
}

TEST(PageAssets, APageFileOfUnknownTypeOrAPageWithoutIndexIsABuildFault) {
    const std::array<EmbeddedFile, 2> unknown_type{
        EmbeddedFile{"page/index.html", "<html></html>"},
        EmbeddedFile{"page/notes.txt", "x"},
    };
    EXPECT_THROW(PageAssets{unknown_type}, std::logic_error);
    // The .js type is known, so the throw here can come only from the missing index.
    const std::array<EmbeddedFile, 1> no_index{EmbeddedFile{"page/main.js", ""}};
    EXPECT_THROW(PageAssets{no_index}, std::logic_error);
    // A file outside page/ is skipped and not rejected, and the "page" prefix is cut off:
    // page/index.html is found as /index.html.
    const std::array<EmbeddedFile, 2> only_page_files_count{
        EmbeddedFile{"page/index.html", "<html></html>"},
        EmbeddedFile{"bridge.js", "x"},
    };
    const PageAssets assets{only_page_files_count};
    EXPECT_TRUE(assets.find("/index.html"));
    EXPECT_FALSE(assets.find("/bridge.js"));
}

TEST(PageAssets, ServesNothingElse) {
    // Lookup is by exact path: "/" does not stand for the index, case matters, and ".." is not
    // resolved.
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
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(policy.rfind("default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' ", 0), 0u)
        << policy;
    // 'self' does not admit inline scripts, so the browser would not run one whose hash is absent
    // from the policy.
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
