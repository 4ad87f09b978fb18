#include "base/remove_on_interrupt.hpp"

#include <atomic>
#include <iterator>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace ladderscope {

namespace {

// The guarded file's name, ready for the handler: a signal handler may not
// allocate, so the name is copied here beforehand and only read there.
#ifdef _WIN32
using NativeChar = wchar_t;
#else
using NativeChar = char;
#endif
constexpr std::size_t kMaxName = 4096;
NativeChar guarded_name[kMaxName];
std::atomic<bool> in_use{false};
std::atomic<bool> guarding{false};

bool store_name(const std::filesystem::path& file) {
    const auto& native = file.native();
    if (native.size() + 1 > kMaxName) return false;
    native.copy(guarded_name, native.size());
    guarded_name[native.size()] = NativeChar{};
    return true;
}

#ifdef _WIN32

// Runs on a thread of its own that the console starts; returning FALSE hands
// the event on to the default handler, which ends the process.
BOOL WINAPI on_console_event(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        if (guarding.exchange(false)) DeleteFileW(guarded_name);
    }
    return FALSE;
}

bool install() { return SetConsoleCtrlHandler(on_console_event, TRUE) != FALSE; }
void uninstall() { SetConsoleCtrlHandler(on_console_event, FALSE); }

#else

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[std::size(kSignals)];
bool installed[std::size(kSignals)];

// unlink, signal and raise are async-signal-safe. The default action is put
// back and the signal raised again, so the exit status tells the signal.
void on_signal(int signal) {
    if (guarding.exchange(false)) ::unlink(guarded_name);
    std::signal(signal, SIG_DFL);
    ::raise(signal);
}

bool install() {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        installed[i] = false;
        struct sigaction old {};
        if (::sigaction(kSignals[i], nullptr, &old) != 0) continue;
        // A signal the program was told to ignore (nohup) stays ignored.
        if (old.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        installed[i] = ::sigaction(kSignals[i], &action, &previous[i]) == 0;
    }
    return true;
}

void uninstall() {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        if (installed[i]) ::sigaction(kSignals[i], &previous[i], nullptr);
        installed[i] = false;
    }
}

#endif

}  // namespace

RemoveOnInterrupt::RemoveOnInterrupt(const std::filesystem::path& file) {
    if (in_use.exchange(true)) return;
    if (!store_name(file) || !install()) {
        in_use = false;
        return;
    }
    guarding = true;
    armed_ = true;
}

RemoveOnInterrupt::~RemoveOnInterrupt() {
    if (!armed_) return;
    guarding = false;
    uninstall();
    in_use = false;
}

}  // namespace ladderscope
