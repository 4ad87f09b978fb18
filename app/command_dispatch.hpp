#pragma once
// The bridge's way into the commands: a command name and its JSON arguments
// in; the JSON result (null for none) or the command's error text out.
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/expected.hpp"
#include "contract/app_context.hpp"

namespace ladderscope {

// Runs one command on the core's runtime. Unknown commands and missing or
// mistyped arguments are refused with a clear text before anything runs.
boost::asio::awaitable<Expected<std::string>> invoke_command(AppContext& app, WindowHandle* invoking,
                                                             std::string_view name, std::string_view args_json);

}  // namespace ladderscope
