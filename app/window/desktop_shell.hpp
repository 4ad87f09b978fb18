#pragma once
// The desktop window that hosts the page, seen from the program's entry: a
// shell that serves the page, carries the page's commands to the core and the
// core's events to the page, and runs the window's event loop. The GTK +
// WebKitGTK shell implements it here; a WebView2 shell could implement it on
// Windows without touching the entry point.
#include <functional>
#include <memory>
#include <string>

#include "base/expected.hpp"
#include "contract/event_emitter.hpp"
#include "contract/window_handle.hpp"

namespace ladderscope::window {

// Receives a command's outcome: its JSON result text, or its error text.
// Callable once, from any thread; the shell hops to its own thread itself.
using CommandReply = std::function<void(Expected<std::string>)>;

// Where the page's commands go.
class CommandHandler {
public:
    virtual ~CommandHandler() = default;
    // Starts one command and returns at once; `reply` is called exactly once
    // when the command ends (never after the handler is destroyed).
    virtual void invoke(WindowHandle* invoking, std::string name, std::string args_json, CommandReply reply) = 0;
};

// Whether a WebDriver may drive the window (off unless asked for explicitly).
enum class Automation { off, on };

struct ShellOptions {
    Automation automation = Automation::off;
    // The set-up step: runs once on the shell's thread when the application
    // is ready, before the page is loaded (so before it can call commands).
    // It receives the main window and the way to the page, both valid until
    // run() returns, and returns the handler of the page's commands, which
    // must stay valid for as long.
    std::function<CommandHandler&(WindowHandle& main_window, EventEmitter& events)> on_ready;
};

class DesktopShell {
public:
    virtual ~DesktopShell() = default;
    // Builds the main window and runs the event loop until the main window
    // closes. Returns the exit status, or an error text when the application
    // could not be built (no display, no browser engine).
    virtual Expected<int> run() = 0;
};

// The shell of this platform.
std::unique_ptr<DesktopShell> make_desktop_shell(ShellOptions options);

}  // namespace ladderscope::window
