// A process whose command line carries an API key: it wipes the key as the
// viewer's entry does, says so on standard output and then waits for its
// standard input to close, so that a test can read its /proc/PID/cmdline.
#include <cstdio>
#include <unistd.h>

#include "app/argument_wipe.hpp"

int main(int argc, char** argv) {
    const int wiped = ladderscope::wipe_api_key_arguments(argc, argv);
    std::printf("wiped %d\n", wiped);
    std::fflush(stdout);
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    return 0;
}
