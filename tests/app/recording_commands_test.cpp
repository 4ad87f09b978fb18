// Recording from the page: the commands, the file they make in the
// recordings folder, and what that file holds when the session ends.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <variant>

#ifdef _WIN32
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <boost/json.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/command_dispatch.hpp"
#include "app/recording_paths.hpp"
#include "app/setup_step.hpp"
#include "record/file_feed_recorder.hpp"
#include "record/replay_transport.hpp"
#include "record/recording_reader.hpp"
#include "session/feed_session.hpp"
#include "session/session_recording.hpp"
#include "settings_test_env.hpp"
#include "support/core_fixture.hpp"
#include "support/log_capture.hpp"

namespace ladderscope {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

class RecordingCommands : public testing::CoreFixture {
protected:
    RecordingCommands() {
        testing::set_env("XDG_DATA_HOME", data_home.string());
        app->open_recording = open_file_recording;
    }
    ~RecordingCommands() override { testing::set_env("XDG_DATA_HOME", std::nullopt); }
    Expected<std::string> invoke(std::string_view name, std::string_view args = "") {
        return run(invoke_command(*app, &window, name, args));
    }
    void connect() {
        auto result = invoke("connect", R"({"symbol":"abat","depth":10})");
        ASSERT_TRUE(result) << result.error();
    }
    FeedSenders& senders() { return relay.current().start.senders; }
    json::object last_status() const {
        return emitter.named(event::recording_status).back().json().as_object();
    }
    // On Windows the LocalAppData folder's, whatever XDG_DATA_HOME says.
    fs::path folder() const { return *recordings_folder(); }

    testing::TempHome home;
    const fs::path data_home = home.root();
};

TEST_F(RecordingCommands, ARecordingHoldsTheStateItStartedFromAndEverythingAfter) {
    connect();
    ASSERT_EQ(senders().depth.try_send(DepthOperation{"NSDQ", 10.0, 100, 0, Side::bid, DepthAction::insert}),
              TrySend::sent);
    ASSERT_TRUE(run_until([&] { return state->book.row_count(Side::bid) == 1; }));

    auto started = invoke("start_recording");
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(state->recorder);
    auto status = last_status();
    EXPECT_EQ(status.at("recording"), true);
    const std::string file(status.at("file").as_string());
    EXPECT_TRUE(file.starts_with("ABAT-") && file.ends_with(".lsrec")) << file;
    EXPECT_OWNER_ONLY(folder());
    EXPECT_OWNER_ONLY(folder() / file);

    ASSERT_EQ(senders().depth.try_send(DepthOperation{"ARCA", 10.01, 200, 1, Side::bid, DepthAction::insert}),
              TrySend::sent);
    ASSERT_EQ(senders().trade.try_send(TradeRecord{"09:30:00", 10.0, 50, "NSDQ"}), TrySend::sent);
    ASSERT_TRUE(run_until([&] { return state->book.row_count(Side::bid) == 2; }));
    settle();

    ASSERT_TRUE(invoke("stop_recording"));
    EXPECT_FALSE(state->recorder);
    status = last_status();
    EXPECT_EQ(status.at("recording"), false);
    EXPECT_EQ(status.at("file").as_string(), file);
    EXPECT_EQ(status.at("lost").to_number<std::uint64_t>(), 0u);
    EXPECT_TRUE(status.at("error").is_null());

    auto reader = RecordingReader::open(folder() / file);
    ASSERT_TRUE(reader) << reader.error();
    EXPECT_EQ(reader->header().symbol, "ABAT");
    EXPECT_EQ(reader->header().protocol, "ws");
    EXPECT_EQ(reader->header().depth, 10u);
    EXPECT_TRUE(reader->indexed());
    EXPECT_TRUE(reader->warnings().empty());
    std::vector<Record> records;
    auto cursor = reader->records();
    while (const Record* r = cursor.next()) records.push_back(*r);
    ASSERT_GE(records.size(), 3u);
    // First the state the session had reached: the one row before the start.
    const auto* first = std::get_if<Keyframe>(&records[0]);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->bids.size(), 1u);
    EXPECT_EQ(first->bids[0], (KeyframeRow{"NSDQ", 10.0, 100, 0}));
    std::vector<DepthOperation> depth;
    std::vector<TradeRecord> trades;
    for (const auto& r : records) {
        if (const auto* d = std::get_if<RecordedDepth>(&r)) depth.push_back(d->operation);
        if (const auto* t = std::get_if<RecordedTrade>(&r)) trades.push_back(t->trade);
    }
    EXPECT_EQ(depth, (std::vector<DepthOperation>{{"ARCA", 10.01, 200, 1, Side::bid, DepthAction::insert}}));
    EXPECT_EQ(trades, (std::vector<TradeRecord>{{"09:30:00", 10.0, 50, "NSDQ"}}));
}

TEST_F(RecordingCommands, TheSessionsEndEndsItsRecordingAndTwoStartsInOneSecondGetTwoFiles) {
    connect();
    ASSERT_TRUE(invoke("start_recording"));
    const std::string first(last_status().at("file").as_string());
    // A second start ends the first recording and makes a new file.
    ASSERT_TRUE(invoke("start_recording"));
    const std::string second(last_status().at("file").as_string());
    EXPECT_NE(first, second);
    EXPECT_TRUE(fs::exists(folder() / first));

    ASSERT_TRUE(invoke("disconnect"));
    EXPECT_FALSE(state->recorder);
    EXPECT_EQ(last_status().at("recording"), false);
    auto reader = RecordingReader::open(folder() / second);
    ASSERT_TRUE(reader) << reader.error();
    EXPECT_TRUE(reader->indexed()) << "closed cleanly when the session ended";
}

TEST_F(RecordingCommands, StartsThatCannotRecordSayWhy) {
    auto refused = invoke("start_recording");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Connect to a symbol before recording");

    connect();
    // The data folder cannot be made: a file stands where it would go.
    fs::create_directories(folder().parent_path().parent_path());
    { std::ofstream(folder().parent_path()) << "not a folder"; }
    refused = invoke("start_recording");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Cannot make the recordings folder")) << refused.error();
    EXPECT_FALSE(state->recorder);

    // A file that cannot be made is named in the error and the log.
    testing::LogCapture logs;
    auto opened = run(start_recording(*app, data_home / "no-such-folder" / "x.lsrec"));
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().starts_with("Cannot create the recording ")) << opened.error();
    EXPECT_TRUE(logs.contains_fragment("Recording could not start"));

    app->open_recording = nullptr;
    refused = invoke("start_recording");
    ASSERT_FALSE(refused);
}

#ifndef _WIN32  // links need privileges on Windows; base's PrivateFolderTest covers the rest there
// The recordings folder must be the user's own: a link (here to a folder
// open to all) or someone else's folder is refused for recording and for
// replay, left as it is, and receives no file.
TEST_F(RecordingCommands, ARecordingsFolderThatIsALinkOrSomeoneElsesIsRefused) {
    app->transports.open_replay = open_replay;
    connect();
    const fs::path elsewhere = data_home / "elsewhere";
    fs::create_directories(elsewhere);
    ASSERT_EQ(::chmod(elsewhere.c_str(), 0755), 0);
    fs::create_directories(folder().parent_path());
    fs::create_directory_symlink(elsewhere, folder());
    const std::string link_refusal =
        "The recordings folder " + folder().string() + " is a symbolic link; recordings are kept only in a folder of your own";
    auto refused = invoke("start_recording");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), link_refusal);
    EXPECT_FALSE(state->recorder);
    refused = invoke("open_recording", R"({"file":"ABAT-20260101-093000.lsrec"})");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), link_refusal);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    struct stat st {};
    ASSERT_EQ(::stat(elsewhere.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "the link's target keeps its mode";

    if (::geteuid() != 0) return;  // only root can give a folder away
    fs::remove(folder());
    fs::create_directory(folder());
    ASSERT_EQ(::chown(folder().c_str(), 65534, 65534), 0);
    refused = invoke("start_recording");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "The recordings folder " + folder().string() + " belongs to another user");
    EXPECT_TRUE(fs::is_empty(folder()));
}

// A FIFO named like a recording: opening it must not wait for a writer, or
// the replay path (and every later "connect" or "open_recording") would hang.
TEST_F(RecordingCommands, AFifoInTheFolderIsRefusedAndTheCoreStillAnswers) {
    app->transports.open_replay = open_replay;
    fs::create_directories(folder());
    const fs::path fifo = folder() / "ABAT-20260101-093000.lsrec";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto release = [&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    };
    Expected<std::string> refused;
    try {
        refused = invoke("open_recording", json::serialize(json::object{{"file", fifo.filename().string()}}));
    } catch (...) {
        release();  // sets the blocked open free, so that the test can end
        throw;
    }
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), ::testing::HasSubstr("not a regular file"));
    EXPECT_FALSE(state->replay);
    connect();
    EXPECT_TRUE(state->connected);
    EXPECT_TRUE(fs::is_fifo(fifo));
}
#endif

TEST_F(RecordingCommands, TheStartUpRecordingTakesTheFileItWasGiven) {
    testing::LogCapture logs;
    start_auto_connect(*app, std::nullopt, (data_home / "x.lsrec").string());
    EXPECT_TRUE(logs.contains("--record needs a SYMBOL to connect to at start: nothing is recorded"));

    start_auto_connect(*app, std::string("abat"), (data_home / "open.lsrec").string());
    ASSERT_TRUE(run_until([&] { return state->recorder != nullptr; }));
    EXPECT_EQ(state->recorder->path(), data_home / "open.lsrec");
    run(stop_session(*app));
    auto reader = RecordingReader::open(data_home / "open.lsrec");
    ASSERT_TRUE(reader) << reader.error();
    EXPECT_EQ(reader->header().symbol, "ABAT");
}

TEST_F(RecordingCommands, TheFolderIsListedAndOnlyItsRecordingsCanBeOpened) {
    app->transports.open_replay = open_replay;
    auto listed = invoke("list_recordings");
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(*listed, "[]") << "no folder yet: nothing recorded";

    connect();
    ASSERT_TRUE(invoke("start_recording"));
    const std::string file(last_status().at("file").as_string());
    ASSERT_TRUE(invoke("stop_recording"));
    // Beside it: a file of another kind, a hidden one and a folder.
    { std::ofstream(folder() / "notes.txt") << "x"; }
    { std::ofstream(folder() / ".partial.lsrec") << "x"; }
    fs::create_directory(folder() / "old.lsrec");

    listed = invoke("list_recordings");
    ASSERT_TRUE(listed) << listed.error();
    const auto list = json::parse(*listed).as_array();
    ASSERT_EQ(list.size(), 1u) << *listed;
    EXPECT_EQ(list[0].at("file").as_string(), file);
    EXPECT_EQ(list[0].at("bytes").to_number<std::uint64_t>(), fs::file_size(folder() / file));

    for (const char* name : {"", "../x.lsrec", "a/b.lsrec", "a\\b.lsrec", ".partial.lsrec", "notes.txt", "..",
                             "/etc/passwd"}) {
        SCOPED_TRACE(name);
        auto refused = invoke("open_recording", json::serialize(json::object{{"file", name}}));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Not the name of a recording in the recordings folder");
    }
    auto refused = invoke("open_recording", R"({"file":"gone.lsrec"})");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Cannot play gone.lsrec: ")) << refused.error();

    auto opened = invoke("open_recording", json::serialize(json::object{{"file", file}}));
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_TRUE(state->replay);
    EXPECT_EQ(state->symbol, "ABAT");
}

TEST(RecordingPaths, FileNamesAndFolder) {
    using namespace std::chrono;
    const auto t = system_clock::now();
    const auto name = recording_file_name("BRK.B", t);
    EXPECT_TRUE(name.starts_with("BRK.B-") && name.ends_with(".lsrec")) << name;
    EXPECT_EQ(name.size(), std::string("BRK.B-20261215-093000.lsrec").size());
    for (const auto& [symbol, prefix] : std::vector<std::pair<std::string, std::string>>{
             {"../../etc", "_.._.._etc-"}, {"A/B\\C", "A_B_C-"}, {"", "_-"}, {".hidden", "_.hidden-"}}) {
        EXPECT_TRUE(recording_file_name(symbol, t).starts_with(prefix)) << symbol << " -> " << recording_file_name(symbol, t);
    }
#ifdef _WIN32
    PWSTR raw = nullptr;
    ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &raw)));
    const fs::path local(raw);
    CoTaskMemFree(raw);
    EXPECT_EQ(recordings_folder(), local / "orvane" / "ladderscope-gui" / "recordings");
#else
    auto env = [](std::optional<std::string> xdg, std::optional<std::string> home) {
        return Environment([=](std::string_view name) -> std::optional<std::string> {
            return name == "XDG_DATA_HOME" ? xdg : name == "HOME" ? home : std::nullopt;
        });
    };
    EXPECT_EQ(recordings_folder(env("/x", "/h")), fs::path("/x/orvane/ladderscope-gui/recordings"));
    EXPECT_EQ(recordings_folder(env("relative", "/h")), fs::path("/h/.local/share/orvane/ladderscope-gui/recordings"));
    EXPECT_EQ(recordings_folder(env(std::nullopt, std::nullopt)), std::nullopt);
#endif
}

}  // namespace
}  // namespace ladderscope
