#pragma once
// Keeps the API key given on the command line out of other users' sight: any
// user can read a process's arguments (ps, /proc/PID/cmdline), for as long as
// the process lives. Once the command line has been read, the key's bytes in
// the process's own argument memory are overwritten, which is what those
// tools read; the parsed copy lives on in the process.
namespace ladderscope {

// Zeroes the value of every "--api-key KEY" and "--api-key=KEY" in argv (up
// to a "--", after which arguments are positional); the option names and
// every other argument stay as they are. Returns how many values it wiped.
int wipe_api_key_arguments(int argc, char** argv) noexcept;

}  // namespace ladderscope
