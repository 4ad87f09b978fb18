#include "app/window/core_commands.hpp"

#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>

#include "app/command_dispatch.hpp"
#include "async/task_failure.hpp"
#include "base/logging.hpp"

namespace ladderscope::window {
namespace {

namespace asio = boost::asio;

// Takes its texts by value: they must live in the coroutine's frame, since
// invoke_command only views them.
asio::awaitable<void> run_command(AppContext& app, WindowHandle* invoking, std::string name, std::string args_json,
                                  CommandReply reply) {
    Expected<std::string> outcome;
    try {
        outcome = co_await invoke_command(app, invoking, name, args_json);
    } catch (const std::exception& e) {
        log::target(log::gui).error("command `{}` failed: {}", name, e.what());
        outcome = make_error("command `" + name + "` failed: " + e.what());
    }
    reply(std::move(outcome));
}

}  // namespace

void CoreCommands::invoke(WindowHandle* invoking, std::string name, std::string args_json, CommandReply reply) {
    asio::co_spawn(app_.state.executor,
                   run_command(app_, invoking, name, std::move(args_json), std::move(reply)),
                   LogFailure("command `" + name + "`"));
}

}  // namespace ladderscope::window
