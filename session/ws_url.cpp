#include "session/ws_url.hpp"

namespace ladderscope {
namespace {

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
            out += hex[u >> 4];
            out += hex[u & 0xF];
        }
    }
    return out;
}

}  // namespace

std::string build_ws_url(std::string_view remote, const std::optional<std::string>& api_key) {
    std::string url(remote);
    if (!api_key) return url;
    url += remote.find('?') != std::string_view::npos ? "&api_key=" : "?api_key=";
    url += percent_encode_query_value(*api_key);
    return url;
}

}  // namespace ladderscope
