/*
 * Builds, splits and masks relay WebSocket URLs by working on their text alone, with no state kept
 * between calls. One path appends the encoded key to an address; another cuts a URL into the parts
 * a connection needs, stopping at the first part it cannot accept. Masking is separate from the
 * splitting, so it also handles text that the splitter would refuse.
 */
#include "contract/ws_url.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>

namespace ladderscope {
namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    // The length test above guarantees that text has a character for every one in prefix, which
    // this three-iterator form of std::equal relies on.
    return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

// Characters that would break or smuggle content into the request line.
bool request_line_safe(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        // The first test covers the space and every control code below it, the second covers DEL.
        // Bytes from 0x80 up pass.
        return u <= 0x20 || u == 0x7f;
    });
}

// Part of a longer parameter name ("my_api_key").
bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'; }

// `text` percent-encoded as a query value (letters, digits and -._~ stay).
std::string percent_encode_query_value(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        const bool unreserved = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                                u == '-' || u == '.' || u == '_' || u == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            // High half first, then low: "&" is 0x26 and becomes "%26".
            out += hex[u >> 4];
            out += hex[u & 0xF];
        }
    }
    return out;
}

}  // namespace

std::string build_ws_url(std::string_view remote, const std::optional<std::string>& api_key) {
    std::string url(remote);
    // Only an absent key leaves the address alone; a present but empty one still adds "api_key=".
    if (!api_key) return url;
    url += remote.find('?') != std::string_view::npos ? "&api_key=" : "?api_key=";
    url += percent_encode_query_value(*api_key);
    return url;
}

Expected<WsUrl> parse_ws_url(std::string_view url) {
    WsUrl out;
    std::string_view rest;
    if (starts_with_nocase(url, "wss://")) {
        out.secure = true;
        rest = url.substr(6);
    } else if (starts_with_nocase(url, "ws://")) {
        rest = url.substr(5);
    } else {
        return make_error("URL scheme must be ws or wss");
    }
    // The fragment goes before the character check, so a space inside it does not make the URL
    // fail.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    if (!request_line_safe(rest)) return make_error("URL contains spaces or control characters");

    // A query may follow the host with no slash: "h:81?x=/a" splits into "h:81" and "?x=/a".
    const auto authority_end = rest.find_first_of("/?");
    const std::string_view authority = rest.substr(0, authority_end);
    const std::string_view target = authority_end == std::string_view::npos ? "" : rest.substr(authority_end);
    if (authority.find('@') != std::string_view::npos) return make_error("URL user information is not supported");

    std::string_view host;
    std::string_view port_text;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return make_error("URL has an unterminated IPv6 address");
        // The brackets are left out here, and the colons inside them are never taken for the port
        // separator.
        host = authority.substr(1, close - 1);
        const auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return make_error("URL has text after the IPv6 address");
            port_text = after.substr(1);
        }
    } else {
        const auto colon = authority.rfind(':');
        host = authority.substr(0, colon);
        if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
    }
    if (host.empty()) return make_error("URL has no host");

    const char* default_port = out.secure ? "443" : "80";
    // No port and a bare trailing colon ("host:") both take the default.
    if (!port_text.empty()) {
        std::uint16_t port = 0;
        const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
        // The three tests refuse non-digits and values above 65535, trailing text such as "80x",
        // and zero.
        if (ec != std::errc{} || end != port_text.data() + port_text.size() || port == 0) {
            return make_error("URL has an invalid port");
        }
        // Writing the number back drops leading zeros, so "0443" becomes "443" and matches the
        // default in the Host header test below.
        out.port = std::to_string(port);
    } else {
        out.port = default_port;
    }

    out.host = std::string(host);
    const bool ipv6 = out.host.find(':') != std::string::npos;
    // The header needs the brackets that host lost: "[::1]:8080" gives host "::1" and header
    // "[::1]:8080".
    out.host_header = ipv6 ? "[" + out.host + "]" : out.host;
    if (out.port != default_port) out.host_header += ":" + out.port;

    // A target that is empty or only a query gets the root path in front.
    out.target.reserve(target.size() + 1);
    if (target.empty() || target.front() == '?') out.target.push_back('/');
    out.target.append(target);
    return out;
}

std::string redact_url_secrets(std::string_view url) {
    std::string out(url);

    // user:password@host
    if (const auto scheme_end = out.find("://"); scheme_end != std::string::npos) {
        const auto start = scheme_end + 3;
        const auto authority_end = out.find_first_of("/?#", start);
        const auto at = out.rfind('@', authority_end == std::string::npos ? std::string::npos : authority_end);
        if (at != std::string::npos && at >= start) out.replace(start, at - start, "***");
    }

    // Every api_key=VALUE, wherever it sits (a key appended after a fragment
    // mark, or in a text that is no URL at all, still counts).
    constexpr std::string_view name = "api_key=";
    std::size_t pos = 0;
    while (pos < out.size()) {
        std::size_t found = std::string::npos;
        for (std::size_t i = pos; i + name.size() <= out.size(); ++i) {
            // The preceding character decides whether this is the whole name: "?api_key=" matches,
            // "my_api_key=" does not.
            if (starts_with_nocase(std::string_view(out).substr(i), name) && (i == 0 || !name_char(out[i - 1]))) {
                found = i;
                break;
            }
        }
        if (found == std::string::npos) break;
        const auto value_start = found + name.size();
        auto value_end = out.find_first_of("&# \t\r\n", value_start);
        if (value_end == std::string::npos) value_end = out.size();
        out.replace(value_start, value_end - value_start, "***");
        // Resumes just after the three asterisks. The replacement may have changed the length of
        // the text, so value_end no longer holds.
        pos = value_start + 3;
    }
    return out;
}

}  // namespace ladderscope
