// An interrupted command leaves no half-written temporary file: the file a
// guard holds is removed by SIGINT, SIGTERM and SIGHUP, and the process
// still ends by the signal. Each case runs in a child process of its own.
#include "base/remove_on_interrupt.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/test_platform.hpp"

namespace ladderscope {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    bool ended = false;       // within the deadline
    int signal = 0;           // the signal that ended it, 0 for an exit
    bool file_left = false;
};

enum class Guard { held, released };

// A child that makes `file`, guards it (or guards and lets go), says so on a
// pipe and sleeps; the parent sends `signal` and waits for the end.
Outcome interrupt_child(const fs::path& file, int signal, Guard guard) {
    int ready[2];
    if (::pipe(ready) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        std::ofstream(file) << "half written";
        {
            RemoveOnInterrupt guarding(file);
            if (!guarding.armed()) std::_Exit(3);
            if (guard == Guard::held) {
                (void)!::write(ready[1], "r", 1);
                for (;;) ::pause();
            }
        }
        (void)!::write(ready[1], "r", 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    Outcome outcome;
    pollfd waiting{ready[0], POLLIN, 0};
    char byte = 0;
    if (::poll(&waiting, 1, 5000) == 1 && ::read(ready[0], &byte, 1) == 1) ::kill(child, signal);
    ::close(ready[0]);
    int status = 0;
    for (int i = 0; i < 500; ++i) {
        if (::waitpid(child, &status, WNOHANG) == child) {
            outcome.ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!outcome.ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    outcome.file_left = fs::exists(file);
    return outcome;
}

TEST(RemoveOnInterrupt, TheSignalsThatEndACommandRemoveTheGuardedFile) {
    const fs::path dir = testing::make_temp_folder("ladderscope-interrupt");
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        const fs::path file = dir / "out.csv.tmp.1";
        const Outcome held = interrupt_child(file, signal, Guard::held);
        EXPECT_TRUE(held.ended);
        EXPECT_EQ(held.signal, signal) << "the exit status still tells the signal";
        EXPECT_FALSE(held.file_left);

        // Once the guard is gone the file is the program's again.
        const Outcome released = interrupt_child(file, signal, Guard::released);
        EXPECT_TRUE(released.ended);
        EXPECT_EQ(released.signal, signal);
        EXPECT_TRUE(released.file_left);
        fs::remove(file);
    }
    fs::remove_all(dir);
}

TEST(RemoveOnInterrupt, OneGuardAtATimeAndTheOldHandlersComeBack) {
    const fs::path dir = testing::make_temp_folder("ladderscope-interrupt");
    struct sigaction before {};
    ::sigaction(SIGTERM, nullptr, &before);
    {
        RemoveOnInterrupt first(dir / "a");
        RemoveOnInterrupt second(dir / "b");
        EXPECT_TRUE(first.armed());
        EXPECT_FALSE(second.armed());
    }
    struct sigaction after {};
    ::sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    RemoveOnInterrupt again(dir / "c");
    EXPECT_TRUE(again.armed()) << "free again once the first is gone";
    fs::remove_all(dir);
}

}  // namespace
}  // namespace ladderscope

#endif  // !_WIN32
