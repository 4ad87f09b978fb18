// The program's entry: logger, start-up values, then the desktop window with
// the core running on its own thread until the main window closes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include "app/alert_rules_file.hpp"
#include "app/argument_wipe.hpp"
#include "app/platform_credential_store.hpp"
#include "app/setup_step.hpp"
#include "app/startup_config.hpp"
#include "app/window/core_commands.hpp"
#include "app/window/core_runtime.hpp"
#include "app/window/desktop_shell.hpp"
#include "base/logging.hpp"
#include "contract/app_context.hpp"
#include "contract/app_state.hpp"
#include "gateway/gateway_transport.hpp"
#include "record/export_command.hpp"
#include "record/file_feed_recorder.hpp"
#include "record/replay_transport.hpp"
#include "relay/relay_transports.hpp"
#include "session/session_recording.hpp"

namespace {

using namespace ladderscope;

// How long the exit waits for a command that is still running (a settings
// write, a credential-store call) before the process ends anyway.
constexpr std::chrono::milliseconds kCoreStopLimit{3000};
// How long the exit waits for a recording to write what it still holds.
constexpr std::chrono::milliseconds kRecordingCloseLimit{5000};

// Every transport the viewer has: the relay clients, the tunnel, the
// gateway feed that runs through the tunnel, and the replay of a recording.
Transports all_transports() {
    Transports transports = relay_transports();
    transports.connect_gateway = gateway_transport();
    transports.open_replay = open_replay;
    return transports;
}

// "--automation" belongs to the shell, not to the viewer's options: it is
// taken out before the command line is parsed, so the option record and its
// help text stay those of the viewer. Arguments after "--" are left alone.
window::Automation take_automation_flag(std::vector<const char*>& args) {
    window::Automation automation = window::Automation::off;
    for (auto it = args.begin() + (args.empty() ? 0 : 1); it != args.end();) {
        std::string_view arg(*it);
        if (arg == "--") break;
        if (arg == "--automation") {
            automation = window::Automation::on;
            it = args.erase(it);
        } else {
            ++it;
        }
    }
    return automation;
}

// Everything the core owns. Deliberately never destroyed: its tasks may still
// be queued on the runtime when the window closes, and nothing is torn down
// or saved at exit.
struct Core {
    window::CoreRuntime runtime;
    std::unique_ptr<CredentialStore> credentials;
    std::unique_ptr<AppState> state;
    std::unique_ptr<AppContext> app;
    std::unique_ptr<window::CoreCommands> commands;
};

// A recording still running when the window closes is ended as a stop ends
// it: what its writer still holds goes to the file, then the index, so the
// last second of the session is not lost with the window. Bounded: a disk
// that hangs does not keep the process.
void end_recording_at_exit(Core& core) {
    if (!core.app) return;
    std::promise<void> ended;
    auto done = ended.get_future();
    boost::asio::co_spawn(
        core.runtime.executor(),
        [app = core.app.get()]() -> boost::asio::awaitable<void> { co_await end_recording(*app); },
        [ended = std::move(ended)](std::exception_ptr) mutable { ended.set_value(); });
    if (done.wait_for(kRecordingCloseLimit) != std::future_status::ready) {
        log::target(log::gui).warn(
            "the recording did not finish writing in time; its file ends at its last whole block");
    }
}

}  // namespace

int main(int argc, char** argv) {
    // "ladderscope export ...": a command-line tool that needs neither the log nor a window.
    if (argc > 1 && std::string_view(argv[1]) == "export") {
        return run_export_command(argc - 1, argv + 1, std::cout, std::cerr);
    }
    if (!log::install()) {
        std::fputs("Unable to install global subscriber\n", stderr);
        return EXIT_FAILURE;
    }
    auto& gui = log::target(log::gui);

    std::vector<const char*> args(argv, argv + argc);
    const window::Automation automation = take_automation_flag(args);

    auto credentials = make_platform_credential_store();
    auto loaded = load_startup_config(static_cast<int>(args.size()), args.data(), *credentials);
    // Read: from here on, ps and /proc/PID/cmdline show no key.
    wipe_api_key_arguments(argc, argv);
    if (auto* print = std::get_if<PrintAndExit>(&loaded)) {
        std::fputs(print->text.c_str(), stdout);
        if (print->text.empty() || print->text.back() != '\n') std::fputc('\n', stdout);
        return EXIT_SUCCESS;
    }
    const StartupConfig config = std::get<StartupConfig>(std::move(loaded));

    gui.info("Starting Ladderscope GUI (WebKitGTK)");

    static Core* const core = new Core{};
    core->credentials = std::move(credentials);

    window::ShellOptions options;
    options.automation = automation;
    options.on_ready = [&config](WindowHandle& main_window, EventEmitter& events) -> window::CommandHandler& {
        core->state = std::make_unique<AppState>(core->runtime.executor(), initial_state_from(config));
        core->state->alerts.set_rules(read_alert_rules());
        core->app = std::make_unique<AppContext>(
            AppContext{*core->state, events, *core->credentials, all_transports(), &main_window});
        core->app->open_recording = open_file_recording;
        core->commands = std::make_unique<window::CoreCommands>(*core->app);
        // On the core's thread like every other use of the state.
        boost::asio::post(core->runtime.executor(),
                          [app = core->app.get(), symbol = config.symbol, record = config.record,
                           replay = config.replay] {
                              if (replay) start_auto_replay(*app, *replay);
                              else start_auto_connect(*app, symbol, record);
                          });
        return *core->commands;
    };

    auto shell = window::make_desktop_shell(std::move(options));
    const Expected<int> status = shell->run();
    if (!status) {
        gui.critical("Running the application failed: {}", status.error());
        std::fflush(stdout);
        std::_Exit(EXIT_FAILURE);
    }

    end_recording_at_exit(*core);
    if (!core->runtime.stop(kCoreStopLimit)) {
        gui.warn("a command is still running; exiting without waiting for it");
        std::fflush(stdout);
        std::_Exit(*status);
    }
    return *status;
}
