#include "contract/feed_fault.hpp"

namespace ladderscope {

std::string shown_target(std::string_view url) {
    std::string out(url.substr(0, url.find_first_of("?#")));
    // user:password@host
    if (const auto scheme_end = out.find("://"); scheme_end != std::string::npos) {
        const auto start = scheme_end + 3;
        const auto authority_end = out.find('/', start);
        const auto at = out.rfind('@', authority_end == std::string::npos ? std::string::npos : authority_end);
        if (at != std::string::npos && at >= start) out.erase(start, at - start + 1);
    }
    return out;
}

}  // namespace ladderscope
