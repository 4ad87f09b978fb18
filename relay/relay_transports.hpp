#pragma once
// The relay clients of this build, filled into the session's transport seam.
#include "contract/transports.hpp"

namespace ladderscope {

// The seam with the relay clients that this build has. A transport that is
// not part of the build yet stays empty, and a session refuses to start it
// with a clear error text.
Transports relay_transports();

}  // namespace ladderscope
