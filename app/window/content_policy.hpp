#pragma once
// The page's content security policy: its own origin only, inline styles
// allowed, and inline scripts allowed by the hash of their exact text.
#include <string>
#include <string_view>
#include <vector>

namespace ladderscope::window {

// The base policy every asset is served with.
inline constexpr std::string_view base_content_policy = "default-src 'self'; style-src 'self' 'unsafe-inline';";

// The texts of the document's inline scripts (those without a src attribute),
// exactly as they stand between the opening and the closing tag.
std::vector<std::string_view> inline_scripts(std::string_view html);

// "sha256-" and the base64 of the SHA-256 digest of `text`.
std::string script_hash_source(std::string_view text);

// The base policy plus a script-src of 'self' and the hash of every inline
// script of `html`.
std::string content_policy_for(std::string_view html);

}  // namespace ladderscope::window
