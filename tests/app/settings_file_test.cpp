#include "app/settings_file.hpp"

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "contract/credential_store.hpp"
#include "settings_test_env.hpp"
#include "support/log_capture.hpp"
#include "support/test_platform.hpp"

#ifdef _WIN32
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#endif

namespace ladderscope {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempHome;
using testing::write_text;
using Availability = InMemoryCredentialStore::Availability;

// Sorted because a directory is iterated in no particular order. Hidden names are included, so a
// leftover temporary file would show up in a comparison.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class SettingsFileTest : public ::testing::Test {
protected:
    TempHome home;
    InMemoryCredentialStore store;
};

#ifdef _WIN32
// The RoamingAppData known folder, whatever the variables say (only the
// legacy file follows HOME).
TEST_F(SettingsFileTest, PathIsUnderTheRoamingAppDataKnownFolder) {
    PWSTR raw = nullptr;
    ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &raw)));
    const fs::path roaming(raw);
    CoTaskMemFree(raw);
    const fs::path tail = fs::path("orvane") / "ladderscope-gui" / "config" / "settings.json";
    EXPECT_EQ(settings_file_path(home.env()), roaming / tail);
    home.set("XDG_CONFIG_HOME", "C:\\xdg");
    home.set("HOME", std::nullopt);
    EXPECT_EQ(settings_file_path(home.env()), roaming / tail);
    EXPECT_FALSE(legacy_settings_file_path(home.env()));
    home.set("HOME", "C:\\home");
    EXPECT_EQ(legacy_settings_file_path(home.env()), fs::path("C:\\home") / ".config" / "orvane" / "ladderscope-gui.json");
}
#else
TEST_F(SettingsFileTest, PathFollowsTheXdgConfigHomeAndNeedsAnAbsoluteFolder) {
    const fs::path tail = fs::path("orvane") / "ladderscope-gui" / "config" / "settings.json";
    EXPECT_EQ(settings_file_path(home.env()), home.root() / ".config" / tail);
    home.set("XDG_CONFIG_HOME", "/xdg/conf");
    EXPECT_EQ(settings_file_path(home.env()), fs::path("/xdg/conf") / tail);
    home.set("XDG_CONFIG_HOME", "relative/conf");  // ignored, as XDG requires
    EXPECT_EQ(settings_file_path(home.env()), home.root() / ".config" / tail);
    home.set("HOME", "relative-home");
    EXPECT_FALSE(settings_file_path(home.env()));
    EXPECT_FALSE(legacy_settings_file_path(home.env()));
    home.set("HOME", std::nullopt);
    EXPECT_FALSE(settings_file_path(home.env()));
    home.set("HOME", "/home/\xFF");
    EXPECT_FALSE(legacy_settings_file_path(home.env()));
}
#endif

TEST_F(SettingsFileTest, WriteCreatesTheFoldersAndReadGivesTheRecordBack) {
    // The values follow the member order: remote, key, protocol, QUIC address, depth, then the two
    // tunnel fields. The key is left out because a write does not save one, and the comparison
    // after reading back would then fail.
    const SavedSettings record{"wss://a", std::nullopt, "ws", "quic://q:1", 42, "quic://t:2", "gw:4001"};
    ASSERT_TRUE(write_saved_settings(record, home.env()));
    EXPECT_EQ(read_text(home.settings_path()), format_saved_settings(record));
    EXPECT_EQ(read_saved_settings(store, home.env()), record);
    // The rename leaves nothing but the file itself behind.
    EXPECT_EQ(names_in(home.settings_path().parent_path()), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsFileTest, WriteFailuresComeBackAsTexts) {
#ifndef _WIN32  // Windows always knows its known folders
    home.set("HOME", std::nullopt);
    auto no_path = write_saved_settings(SavedSettings{}, home.env());
    ASSERT_FALSE(no_path);
    EXPECT_EQ(no_path.error(), "could not determine config directory");
#endif

    // "config" is a file, so the folder cannot be made.
    TempHome blocked;
    write_text(blocked.settings_path().parent_path(), "x");
    auto no_folder = write_saved_settings(SavedSettings{}, blocked.env());
    ASSERT_FALSE(no_folder);
    EXPECT_FALSE(no_folder.error().empty());

    // A folder where the file should be: the old content stays, no temporary is left.
    TempHome occupied;
    fs::create_directories(occupied.settings_path() / "inner");
    auto no_file = write_saved_settings(SavedSettings{}, occupied.env());
    ASSERT_FALSE(no_file);
    EXPECT_FALSE(no_file.error().empty());
    EXPECT_EQ(names_in(occupied.settings_path().parent_path()), std::vector<std::string>{"settings.json"});
    EXPECT_TRUE(fs::is_directory(occupied.settings_path() / "inner"));
}

// The copies of damaged files beside the settings file.
std::vector<std::string> copies_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& name : names_in(folder)) {
        if (name.rfind("settings.json.unreadable-", 0) == 0) out.push_back(name);
    }
    return out;
}

// A damaged file is never lost and never silently emptied: it is kept
// beside itself (one copy per content, one warning naming it) before any
// write can replace it, and the settings still readable from it are used,
// also by the next update, which replaces it with a sound file.
TEST_F(SettingsFileTest, DamagedFilesAreKeptAsideAndWhatTheyHoldIsUsed) {
    SavedSettings relay;
    relay.remote = "wss://r/api/ws/l2";
    relay.protocol = "ws";
    SavedSettings deep = relay;
    deep.depth = 30;
    const struct {
        const char* name;
        std::string text;
        SavedSettings readable;
    } cases[] = {
        {"trailing comma", R"({"remote": "wss://r/api/ws/l2", "protocol": "ws",})", relay},
        {"byte order mark", "\xEF\xBB\xBF{\"remote\": \"wss://r/api/ws/l2\", \"protocol\": \"ws\"}", relay},
        {"repeated member", R"({"remote": "wss://r/api/ws/l2", "depth": 5, "protocol": "ws", "depth": 30})", deep},
        {"member of the wrong type", R"({"remote": "wss://r/api/ws/l2", "depth": "20", "protocol": "ws"})", relay},
        {"nothing readable", R"({"depth": -1})", SavedSettings{}},
        {"not an object", R"("text")", SavedSettings{}},
    };
    const fs::path folder = home.settings_path().parent_path();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::LogCapture logs;
        fs::remove_all(folder);
        write_text(home.settings_path(), c.text);

        EXPECT_EQ(read_saved_settings(store, home.env()), c.readable);
        EXPECT_EQ(read_text(home.settings_path()), c.text);  // reading never rewrites a damaged file
        const auto copies = copies_in(folder);
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(read_text(folder / copies[0]), c.text);
        EXPECT_OWNER_ONLY(folder / copies[0]);
        ASSERT_EQ(logs.lines().size(), 1u);
        EXPECT_NE(logs.lines()[0].text.find("kept as " + (folder / copies[0]).string()), std::string::npos)
            << logs.all_text();

        // Read again (every update reads first): the same copy, no new warning.
        EXPECT_EQ(read_saved_settings(store, home.env()), c.readable);
        EXPECT_EQ(copies_in(folder), copies);
        EXPECT_EQ(logs.lines().size(), 1u);

        // The first change keeps what the file held and replaces it whole.
        ASSERT_TRUE(update_saved_settings(store, [](SavedSettings& s) { s.zoom = 125; }, home.env()));
        SavedSettings expected = c.readable;
        expected.zoom = 125;
        EXPECT_EQ(parse_saved_settings(read_text(home.settings_path())), expected);
        EXPECT_EQ(copies_in(folder), copies);
        EXPECT_EQ(read_text(folder / copies[0]), c.text);
    }
}

// An older file's key beside a member of the wrong type: the key reaches the
// store and the file is rewritten without it, but the copy taken first still
// holds the file as it was.
TEST_F(SettingsFileTest, AnOldKeyInADamagedFileIsMovedAndTheFileKept) {
    const std::string text = R"({"remote": "wss://r/api/ws/l2", "api_key": "old-key", "protocol": "ws", "depth": 12.5})";
    write_text(home.settings_path(), text);
    SavedSettings relay;
    relay.remote = "wss://r/api/ws/l2";
    relay.protocol = "ws";
    EXPECT_EQ(read_saved_settings(store, home.env()), relay);
    EXPECT_EQ(store.held_key(), "old-key");
    EXPECT_EQ(parse_saved_settings(read_text(home.settings_path())), relay);
    const auto copies = copies_in(home.settings_path().parent_path());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_text(home.settings_path().parent_path() / copies[0]), text);
}

// Something at the path that cannot be copied (a folder here): it is read as
// empty, and no write replaces it.
TEST_F(SettingsFileTest, ADamagedFileThatCannotBeKeptIsNeverReplaced) {
    fs::create_directories(home.settings_path() / "inner");
    write_text(home.legacy_path(), R"({"depth": 33})");
    testing::LogCapture logs;
    EXPECT_EQ(read_saved_settings(store, home.env()), SavedSettings{});  // the legacy file is not consulted then
    EXPECT_TRUE(logs.contains_fragment("cannot be read, and no copy of it could be kept")) << logs.all_text();
    const auto refused = update_saved_settings(store, [](SavedSettings& s) { s.depth = 20; }, home.env());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("it is left as it is"), std::string::npos) << refused.error();
    EXPECT_FALSE(write_saved_settings(SavedSettings{}, home.env()));
    EXPECT_TRUE(fs::is_directory(home.settings_path() / "inner"));
}

TEST_F(SettingsFileTest, UnknownMembersAreDroppedByTheNextUpdate) {
    write_text(home.settings_path(), R"({"theme": "dark", "depth": 25})");
    EXPECT_EQ(read_saved_settings(store, home.env()), SavedSettings{.depth = 25});
    // The update rewrites the file from the parsed record. Depth 25 survives because the record
    // has a member for it; "theme" has none and is gone.
    ASSERT_TRUE(update_saved_settings(store, [](SavedSettings& s) { s.protocol = "ws"; }, home.env()));
    EXPECT_EQ(read_text(home.settings_path()), format_saved_settings(SavedSettings{.protocol = "ws", .depth = 25}));
}

TEST_F(SettingsFileTest, LegacyFileIsReadOnlyWhileNoSettingsFileExists) {
    write_text(home.legacy_path(), R"({"remote": "wss://legacy", "depth": 15})");
    const SavedSettings legacy{.remote = "wss://legacy", .depth = 15};
    EXPECT_EQ(read_saved_settings(store, home.env()), legacy);
    // The second read shows that the first one left nothing behind that changes the result.
    EXPECT_EQ(read_saved_settings(store, home.env()), legacy);
    EXPECT_FALSE(fs::exists(home.settings_path()));  // reading alone creates nothing

    // The callback starts from the legacy values, so the new file also receives the remote address
    // it never touched. From here on the settings file is the one that counts.
    ASSERT_TRUE(update_saved_settings(store, [](SavedSettings& s) { s.depth = 40; }, home.env()));
    EXPECT_EQ(read_saved_settings(store, home.env()), (SavedSettings{.remote = "wss://legacy", .depth = 40}));
    // The legacy file keeps its old depth of 15: the update went to the new place only.
    EXPECT_EQ(read_text(home.legacy_path()), R"({"remote": "wss://legacy", "depth": 15})");
}

TEST_F(SettingsFileTest, AnOldKeyMovesIntoTheStoreAndLeavesTheFile) {
    write_text(home.settings_path(), R"({"api_key": "old-secret-key", "remote": "wss://a", "depth": 12})");
    const SavedSettings expected{.remote = "wss://a", .depth = 12};
    // The read alone performs the move: it returns the record without the key, hands the key to
    // the store and rewrites the file.
    EXPECT_EQ(read_saved_settings(store, home.env()), expected);
    EXPECT_EQ(store.held_key(), "old-secret-key");
    // Comparing with the formatted record shows that only the key was taken out; the other values
    // are written back unchanged.
    EXPECT_EQ(read_text(home.settings_path()), format_saved_settings(expected));
    EXPECT_EQ(read_text(home.settings_path()).find("old-secret-key"), std::string::npos);
}

TEST_F(SettingsFileTest, AKeyFromTheLegacyFileMovesToTheSettingsFileNotBack) {
    const std::string legacy = R"({"api_key": "legacy-key", "protocol": "ws"})";
    write_text(home.legacy_path(), legacy);
    EXPECT_EQ(read_saved_settings(store, home.env()), SavedSettings{.protocol = "ws"});
    EXPECT_EQ(store.held_key(), "legacy-key");
    // The key came from the legacy file, yet the cleaned record goes to the settings file, which
    // the read creates here. The legacy file stays as it was, key included, but is no longer
    // consulted once the settings file exists.
    EXPECT_EQ(read_text(home.settings_path()), format_saved_settings(SavedSettings{.protocol = "ws"}));
    EXPECT_EQ(read_text(home.legacy_path()), legacy);
}

TEST_F(SettingsFileTest, AKeyTheStoreRefusesStaysInTheFile) {
    const std::string text = R"({"api_key": "only-copy", "depth": 12})";
    write_text(home.settings_path(), text);
    store.set_availability(Availability::unavailable);
    // The caller gets no key even though the move failed. The file is left alone, because removing
    // the key now would destroy the only copy.
    EXPECT_EQ(read_saved_settings(store, home.env()), SavedSettings{.depth = 12});
    EXPECT_EQ(read_text(home.settings_path()), text);

    // An update while the store still refuses keeps the key too...
    ASSERT_TRUE(update_saved_settings(store, [](SavedSettings& s) { s.depth = 20; }, home.env()));
    // Parsed directly, since read_saved_settings leaves the key out of its result and could not
    // show that it is still in the file.
    EXPECT_EQ(parse_saved_settings(read_text(home.settings_path())),
              (SavedSettings{.api_key = "only-copy", .depth = 20}));

    // ...and once the store takes it, the next read completes the move.
    store.set_availability(Availability::available);
    EXPECT_EQ(read_saved_settings(store, home.env()), SavedSettings{.depth = 20});
    EXPECT_EQ(store.held_key(), "only-copy");
    EXPECT_EQ(read_text(home.settings_path()), format_saved_settings(SavedSettings{.depth = 20}));
}

TEST_F(SettingsFileTest, AnEmptyKeyIsNeitherStoredNorRewritten) {
    const std::string text = R"({"api_key": "", "depth": 12})";
    write_text(home.settings_path(), text);
    // An empty key counts as no key. There is nothing to move, so the store stays empty and the
    // file is not rewritten, not even to turn "" into null.
    EXPECT_EQ(read_saved_settings(store, home.env()), SavedSettings{.depth = 12});
    EXPECT_FALSE(store.held_key());
    EXPECT_EQ(read_text(home.settings_path()), text);
}

TEST_F(SettingsFileTest, AnUpdateClearingAWaitingKeyKeepsTheUsersNewKey) {
    // The store refused the old key at start-up; the user then saves a new key.
    write_text(home.settings_path(), R"({"api_key": "old-key"})");
    // The store now accepts keys and already holds the newer one. If the update first moved the
    // waiting key, as a read does, "old-key" would overwrite it.
    ASSERT_TRUE(store.store_api_key("new-key"));
    ASSERT_TRUE(update_saved_settings(
        store, [](SavedSettings& s) {
            // Unlike a read, an update shows the callback the key still waiting in the file, so
            // that the callback can clear it.
            EXPECT_EQ(s.api_key, "old-key");
            s.api_key.reset();
            s.protocol = "ws";
        },
        home.env()));
    EXPECT_EQ(store.held_key(), "new-key");
    EXPECT_EQ(read_text(home.settings_path()), format_saved_settings(SavedSettings{.protocol = "ws"}));
}

TEST_F(SettingsFileTest, AKeyMadeUpByAWriteNeverReachesTheFileOrTheStore) {
    // The file held no key before this update, so one that appears in the callback is not a
    // waiting key and is dropped. The plain write below drops its key as well.
    ASSERT_TRUE(update_saved_settings(store, [](SavedSettings& s) { s.api_key = "smuggled"; }, home.env()));
    EXPECT_EQ(read_text(home.settings_path()).find("smuggled"), std::string::npos);
    ASSERT_TRUE(write_saved_settings(SavedSettings{.api_key = "smuggled"}, home.env()));
    EXPECT_EQ(read_text(home.settings_path()).find("smuggled"), std::string::npos);
    EXPECT_FALSE(store.held_key());
}

TEST_F(SettingsFileTest, ConcurrentUpdatesKeepEachOthersChanges) {
    // Two commands updating different fields at the same time. Each writer
    // checks after every update that its own value is still there: with an
    // unserialised read-modify-write the other writer would soon put back an
    // older copy of the file.
    constexpr int kRounds = 40;
    // Takes the field to work on as a setter and a getter, so both threads run the same loop. A
    // failed ASSERT ends only the loop of its own thread.
    auto writer = [&](auto set, auto get) {
        for (int i = 1; i <= kRounds; ++i) {
            ASSERT_TRUE(update_saved_settings(store, [&](SavedSettings& s) { set(s, i); }, home.env()));
            const SavedSettings now = read_saved_settings(store, home.env());
            ASSERT_EQ(get(now), i) << "round " << i;
        }
    };
    // Rounds count from 1, so 0 for an absent depth can never match the expected round.
    std::thread depth_writer(writer, [](SavedSettings& s, int i) { s.depth = i; },
                             [](const SavedSettings& s) { return s.depth ? static_cast<int>(*s.depth) : 0; });
    std::thread remote_writer(writer, [](SavedSettings& s, int i) { s.remote = "wss://r" + std::to_string(i); },
                              [](const SavedSettings& s) { return s.remote ? std::stoi(s.remote->substr(7)) : 0; });
    depth_writer.join();
    remote_writer.join();
    EXPECT_EQ(read_saved_settings(store, home.env()),
              (SavedSettings{.remote = "wss://r" + std::to_string(kRounds), .depth = kRounds}));
    EXPECT_EQ(names_in(home.settings_path().parent_path()), std::vector<std::string>{"settings.json"});
}

}  // namespace
}  // namespace ladderscope
