#include "app/window/content_policy.hpp"

#include <array>
#include <cctype>

#include <openssl/evp.h>

namespace ladderscope::window {
namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Position of `needle` (lower case) in `text` at or after `from`, ignoring
// case; npos when absent.
std::size_t find_ci(std::string_view text, std::string_view needle, std::size_t from) {
    if (needle.size() > text.size()) return std::string_view::npos;
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size() && lower(text[i + k]) == needle[k]) ++k;
        if (k == needle.size()) return i;
    }
    return std::string_view::npos;
}

struct OpeningTag {
    std::size_t end = std::string_view::npos;  // just past '>'
    bool has_src = false;
};

// Reads the attributes of a tag whose name ends at `pos`, honouring quoted
// values (which may hold '>').
OpeningTag read_opening_tag(std::string_view html, std::size_t pos) {
    OpeningTag tag;
    while (pos < html.size()) {
        char c = html[pos];
        if (is_space(c) || c == '/') {
            ++pos;
            continue;
        }
        if (c == '>') {
            tag.end = pos + 1;
            return tag;
        }
        std::size_t name_start = pos;
        while (pos < html.size() && !is_space(html[pos]) && html[pos] != '=' && html[pos] != '>' && html[pos] != '/')
            ++pos;
        std::string name;
        for (std::size_t i = name_start; i < pos; ++i) name += lower(html[i]);
        if (name == "src") tag.has_src = true;
        while (pos < html.size() && is_space(html[pos])) ++pos;
        if (pos < html.size() && html[pos] == '=') {
            ++pos;
            while (pos < html.size() && is_space(html[pos])) ++pos;
            if (pos < html.size() && (html[pos] == '"' || html[pos] == '\'')) {
                std::size_t close = html.find(html[pos], pos + 1);
                if (close == std::string_view::npos) return tag;
                pos = close + 1;
            } else {
                while (pos < html.size() && !is_space(html[pos]) && html[pos] != '>') ++pos;
            }
        }
    }
    return tag;
}

}  // namespace

std::vector<std::string_view> inline_scripts(std::string_view html) {
    std::vector<std::string_view> scripts;
    std::size_t pos = 0;
    while ((pos = find_ci(html, "<script", pos)) != std::string_view::npos) {
        std::size_t after_name = pos + 7;
        if (after_name < html.size() && !is_space(html[after_name]) && html[after_name] != '>' &&
            html[after_name] != '/') {
            pos = after_name;  // "<scripts" or similar: not a script tag
            continue;
        }
        OpeningTag tag = read_opening_tag(html, after_name);
        if (tag.end == std::string_view::npos) break;
        std::size_t close = find_ci(html, "</script", tag.end);
        if (close == std::string_view::npos) break;
        if (!tag.has_src) scripts.push_back(html.substr(tag.end, close - tag.end));
        pos = close + 8;
    }
    return scripts;
}

std::string script_hash_source(std::string_view text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digest_size = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &digest_size, EVP_sha256(), nullptr);
    std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> encoded{};
    int encoded_size = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(digest_size));
    return "sha256-" + std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(encoded_size));
}

std::string content_policy_for(std::string_view html) {
    std::string policy(base_content_policy);
    policy += " script-src 'self'";
    for (std::string_view script : inline_scripts(html)) {
        policy += " '";
        policy += script_hash_source(script);
        policy += '\'';
    }
    policy += ';';
    return policy;
}

}  // namespace ladderscope::window
