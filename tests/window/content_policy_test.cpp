#include "app/window/content_policy.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace ladderscope::window {
namespace {

struct ScriptCase {
    const char* name;
    std::string_view html;
    std::vector<std::string_view> expected;
};

TEST(InlineScripts, FindsExactlyTheTextOfInlineScripts) {
    const ScriptCase cases[] = {
        {"one inline script, whitespace kept", "<body><script>\n  go();\n</script></body>", {"\n  go();\n"}},
        {"external script skipped", R"(<script src="main.js"></script><script>a()</script>)", {"a()"}},
        {"upper-case tags", "<SCRIPT>b()</SCRIPT>", {"b()"}},
        {"attributes other than src", R"(<script type="module" data-src="x">c()</script>)", {"c()"}},
        {"unquoted src", "<script src=main.js></script>", {}},
        {"quoted '>' inside an attribute", R"(<script data-x="a>b">d()</script>)", {"d()"}},
        {"'<scripts>' is not a script tag", "<scripts>e()</scripts>", {}},
        {"empty inline script", "<script></script>", {""}},
        {"two inline scripts in order", "<script>1</script><p></p><script >2</script >", {"1", "2"}},
        {"unterminated script ignored", "<script>f()", {}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        EXPECT_EQ(inline_scripts(tc.html), tc.expected);
    }
}

TEST(ScriptHashSource, IsTheBase64OfTheSha256Digest) {
    // Reference values computed with `printf %s TEXT | openssl dgst -sha256 -binary | base64`.
    EXPECT_EQ(script_hash_source(""), "sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
    EXPECT_EQ(script_hash_source("alert('Hello, world.');"), "sha256-qznLcsROx4GACP2dm0UCKCzCG+HiZ1guq6ZZDob/Tng=");
}

TEST(ContentPolicy, AllowsOwnScriptsAndHashedInlineScriptsOnly) {
    const std::string policy =
        content_policy_for("<script src=\"main.js\"></script><script>alert('Hello, world.');</script>");
    EXPECT_EQ(policy,
              "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' "
              "'sha256-qznLcsROx4GACP2dm0UCKCzCG+HiZ1guq6ZZDob/Tng=';");
    EXPECT_EQ(content_policy_for("<p>no scripts</p>"),
              "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self';");
}

}  // namespace
}  // namespace ladderscope::window
