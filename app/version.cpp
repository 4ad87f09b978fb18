#include "app/version.hpp"

#include "app/version_info.hpp"

namespace ladderscope {

// Constant-initialised (a literal), so usable from other static initialisers.
const std::string_view APP_VERSION = LADDERSCOPE_APP_VERSION;

}  // namespace ladderscope
