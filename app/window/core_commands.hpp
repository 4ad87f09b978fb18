#pragma once
// The page's commands, carried onto the core's runtime: each one runs there
// as its own coroutine, so a slow command never holds up the window or the
// other commands.
#include <string>

#include "app/window/desktop_shell.hpp"
#include "contract/app_context.hpp"

namespace ladderscope::window {

class CoreCommands final : public CommandHandler {
public:
    // `app` and everything it refers to must outlive every command started.
    explicit CoreCommands(AppContext& app) : app_(app) {}

    // Returns at once; `reply` is called on the core's thread when the
    // command ends. A command that throws replies with an error text.
    void invoke(WindowHandle* invoking, std::string name, std::string args_json, CommandReply reply) override;

private:
    AppContext& app_;
};

}  // namespace ladderscope::window
