// The simulator's command line refuses a replay it cannot serve: a file
// that is not a recording, a missing file, and --replay beside the
// synthetic market's options, each with a message and a non-zero exit
// before anything listens.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ladderscope {
namespace {

struct Outcome {
    int status = -1;
    std::string output;  // standard output and error together
};

Outcome run_sim(const std::string& args) {
    const std::string command = std::string(LADDERSCOPE_RELAY_SIM) + " --listen 127.0.0.1:0 " + args + " 2>&1";
    Outcome out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    std::array<char, 512> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe)) out.output += buffer.data();
    const int raw = pclose(pipe);
    out.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

TEST(RelaySimCommandLine, RefusesAReplayItCannotServe) {
    const auto dir = std::filesystem::temp_directory_path();
    const auto text = dir / "relay-sim-cli-not-a-recording.lsrec";
    std::ofstream(text) << "not a recording\n";
    const std::string fixture = std::string(LADDERSCOPE_FIXTURES_DIR) + "/replay-fixture.lsrec";
    struct Case {
        std::string args;
        std::string message;
    };
    const std::vector<Case> cases{
        {"--replay " + text.string(), "not a recording"},
        {"--replay " + (dir / "relay-sim-cli-missing.lsrec").string(), "no such file"},
        {"--replay " + dir.string(), "not a regular file"},
        {"--replay " + fixture + " --rate 50", "--rate excludes --replay"},
        {"--replay " + fixture + " --flood", "--flood excludes --replay"},
        {"--replay " + fixture + " --seed 3", "--seed excludes --replay"},
        {"--replay " + fixture + " --replay-pace fast", "--replay-pace: fast not in {recorded,flat}"},
        {"--replay-pace flat", "--replay-pace requires --replay"},
    };
    for (const auto& c : cases) {
        const auto out = run_sim(c.args);
        EXPECT_NE(out.status, 0) << c.args << "\n" << out.output;
        EXPECT_NE(out.output.find(c.message), std::string::npos) << c.args << "\n" << out.output;
        EXPECT_EQ(out.output.find("listening"), std::string::npos) << c.args << "\n" << out.output;
    }
    std::filesystem::remove(text);
}

}  // namespace
}  // namespace ladderscope
