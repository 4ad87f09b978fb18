// Boost.JSON compiled into the Windows build, in place of the host's
// libboost_json (which is built for Linux).
#include <boost/json/src.hpp>
