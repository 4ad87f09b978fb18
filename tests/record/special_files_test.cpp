// The files around a recording that are not plain: a FIFO or a device given
// as the recording is refused at once (never waited on), and every file the
// record layer writes (recordings, exports, their temporary files) is
// readable by its owner alone.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "record/export_command.hpp"
#include "record/recording_reader.hpp"
#include "record/recording_writer.hpp"
#include "recording_fixtures.hpp"
#include "support/bounded_call.hpp"
#include "support/test_platform.hpp"

namespace ladderscope {
namespace {

namespace fs = std::filesystem;
using namespace ladderscope::testing;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

struct Outcome {
    int code = -1;
    std::string err;
};

Outcome run_export(std::vector<std::string> args) {
    args.insert(args.begin(), "export");
    std::vector<const char*> argv;
    for (const auto& arg : args) argv.push_back(arg.c_str());
    std::ostringstream out, err;
    const int code = run_export_command(static_cast<int>(argv.size()), argv.data(), out, err);
    return {code, err.str()};
}

void write_recording_file(const fs::path& path) {
    RecordingWriter writer(path, sample_header());
    for (const Record& record : depth_feed(50, 10)) ASSERT_TRUE(writer.push(record));
    ASSERT_TRUE(writer.close());
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

#ifndef _WIN32
// A FIFO with no writer: an open that waits for one would block for ever.
// Whatever the test does with it must come back within the deadline; if it
// does not, a writer is opened to set it free and the case fails.
class FifoRecording : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0); }
    void release() const {
        const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    }

    TempDir dir_;
    fs::path fifo_ = dir_.path() / "ABAT.lsrec";
};

TEST_F(FifoRecording, TheReaderAndTheExportRefuseItAtOnce) {
    const auto opened = call_within<std::string>(
        3s,
        [this] {
            auto reader = RecordingReader::open(fifo_);
            return reader ? std::string("opened") : reader.error();
        },
        [this] { release(); });
    ASSERT_TRUE(opened) << "RecordingReader::open waited on the FIFO";
    EXPECT_EQ(*opened, "cannot open " + fifo_.string() + ": not a regular file");

    for (const char* what : {"trades", "depth", "book"}) {
        SCOPED_TRACE(what);
        const auto exported = call_within<Outcome>(
            3s, [this, what] { return run_export({fifo_.string(), "--what", what}); }, [this] { release(); });
        ASSERT_TRUE(exported) << "ladderscope export waited on the FIFO";
        EXPECT_EQ(exported->code, kExportFailed);
        EXPECT_THAT(exported->err, HasSubstr("not a regular file"));
    }
    EXPECT_TRUE(fs::is_fifo(fifo_)) << "left as it was";
}
#endif

TEST(WrittenFiles, RecordingsAndExportsAreOwnerOnlyAndNoTemporaryIsLeft) {
    TempDir dir;
    const fs::path recording = dir.path() / "ABAT.lsrec";
    // An older file of the same name, open to all, is replaced by an
    // owner-only one.
    std::ofstream(recording) << "older";
#ifndef _WIN32
    ::chmod(recording.c_str(), 0644);
#endif
    write_recording_file(recording);
    EXPECT_OWNER_ONLY(recording);
    ASSERT_TRUE(RecordingReader::open(recording));

    const fs::path fresh = dir.path() / "fresh.csv";
    const fs::path older = dir.path() / "older.csv";
    std::ofstream(older) << "an older export";
#ifndef _WIN32
    ::chmod(older.c_str(), 0644);
#endif
    for (const fs::path& out : {fresh, older}) {
        SCOPED_TRACE(out.filename().string());
        const Outcome outcome = run_export({recording.string(), "--what", "depth", "--out", out.string()});
        ASSERT_EQ(outcome.code, kExportDone) << outcome.err;
        EXPECT_OWNER_ONLY(out);
        EXPECT_GT(fs::file_size(out), 100u);
    }
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"ABAT.lsrec", "fresh.csv", "older.csv"}));
}

}  // namespace
}  // namespace ladderscope
