#pragma once
// Venue names as the session hands them on: a depth row's market maker and a
// print's exchange become the venue's one code (book/venues.hpp), so that the
// liquidity tracker matches a print to the rows of its venue and the page
// shows one name for it, whichever spelling the feed used.
#include <string>
#include <string_view>

#include "book/venues.hpp"

namespace ladderscope {

// Replaces a known venue spelling with its code; leaves any other text.
inline void use_venue_code(std::string& name) {
    const std::string_view code = venue_code(name);
    if (code != name) name.assign(code);
}

}  // namespace ladderscope
