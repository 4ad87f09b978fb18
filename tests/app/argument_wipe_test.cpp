// The API key given on the command line is gone from the process's argument
// memory once read: what ps and /proc/PID/cmdline show.
#include "app/argument_wipe.hpp"

#include <string>
#include <vector>

#ifdef LADDERSCOPE_ARGUMENT_WIPE_PROBE
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#endif

#include <gtest/gtest.h>

namespace ladderscope {
namespace {

// Arguments as the process holds them: each text followed by its NUL.
struct ArgumentMemory {
    explicit ArgumentMemory(const std::vector<std::string>& args) {
        for (const auto& a : args) bytes.insert(bytes.end(), a.c_str(), a.c_str() + a.size() + 1);
        for (std::size_t at = 0; at < bytes.size(); at += std::char_traits<char>::length(&bytes[at]) + 1) {
            argv.push_back(&bytes[at]);
        }
        argv.push_back(nullptr);
    }
    // The memory as /proc/PID/cmdline gives it, NULs shown as '|'.
    std::string shown() const {
        std::string out(bytes.begin(), bytes.end());
        for (char& c : out) c = c == '\0' ? '|' : c;
        return out;
    }
    std::vector<char> bytes;
    std::vector<char*> argv;
};

TEST(ArgumentWipe, OnlyTheKeysBytesAreWiped) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        int wiped;
        const char* after;
    } cases[] = {
        {"separate value", {"ladderscope", "--api-key", "SECRET", "ABAT"}, 1, "ladderscope|--api-key||||||||ABAT|"},
        {"joined value", {"ladderscope", "--api-key=SECRET", "--depth", "20"}, 1,
         "ladderscope|--api-key=|||||||--depth|20|"},
        {"given twice", {"ladderscope", "--api-key", "K1", "--api-key=K2"}, 2, "ladderscope|--api-key||||--api-key=|||"},
        {"no key", {"ladderscope", "ABAT", "--depth", "20"}, 0, "ladderscope|ABAT|--depth|20|"},
        {"option without a value", {"ladderscope", "ABAT", "--api-key"}, 0, "ladderscope|ABAT|--api-key|"},
        {"empty value", {"ladderscope", "--api-key=", "--api-key", ""}, 0, "ladderscope|--api-key=|--api-key||"},
        {"positional after --", {"ladderscope", "--", "--api-key", "ABAT"}, 0, "ladderscope|--|--api-key|ABAT|"},
        {"a longer option name", {"ladderscope", "--api-keys", "ABAT"}, 0, "ladderscope|--api-keys|ABAT|"},
        {"the program's own name", {"--api-key", "ABAT"}, 0, "--api-key|ABAT|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ArgumentMemory memory(c.args);
        EXPECT_EQ(wipe_api_key_arguments(static_cast<int>(c.args.size()), memory.argv.data()), c.wiped);
        EXPECT_EQ(memory.shown(), c.after);
    }
}

#ifdef LADDERSCOPE_ARGUMENT_WIPE_PROBE
// From outside, as ps reads it: another process's /proc/PID/cmdline.
TEST(ArgumentWipe, AnotherProcessNoLongerSeesTheKey) {
    int to_child[2];
    int from_child[2];
    ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    std::string program = LADDERSCOPE_ARGUMENT_WIPE_PROBE;
    std::vector<std::string> args = {program, "ABAT", "--api-key", "sk-live-0123456789", "--depth", "20"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);

    // Once it has said so, its command line is read from outside.
    std::string said;
    char c;
    while (said.find('\n') == std::string::npos && ::read(from_child[0], &c, 1) == 1) said += c;
    EXPECT_EQ(said, "wiped 1\n");
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    const std::string seen((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());

    ::close(to_child[1]);  // lets it end
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(from_child[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_EQ(seen.find("sk-live"), std::string::npos) << "the key is still readable";
    std::string shown = seen;
    for (char& ch : shown) ch = ch == '\0' ? '|' : ch;
    EXPECT_EQ(shown, program + "|ABAT|--api-key||||||||||||||||||||--depth|20|");
}
#endif

}  // namespace
}  // namespace ladderscope
