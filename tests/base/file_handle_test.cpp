// Files as the program opens them: only regular files are read, and a FIFO
// or a device is refused without waiting; what it creates is owner-only and
// never written through a link.
#include "base/file_handle.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/bounded_call.hpp"
#include "support/test_platform.hpp"

namespace ladderscope {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

class FileHandleTest : public ::testing::Test {
protected:
    ~FileHandleTest() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path at(const std::string& name) const { return dir_ / name; }
    static void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir_ = testing::make_temp_folder("ladderscope-file");
};

// The error of an open that must come back at once, or "blocked".
std::string open_error(const fs::path& path) {
    const auto error = testing::call_within<std::string>(
        3s,
        [path] {
            auto file = FileHandle::open_for_reading(path);
            return file ? std::string() : file.error();
        },
        [path] {
#ifndef _WIN32
            // A writer lets a blocked open of the FIFO go on.
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
#endif
        });
    return error.value_or("blocked");
}

TEST_F(FileHandleTest, OnlyRegularFilesAreReadAndNothingWaits) {
    write(at("plain"), "0123456789");
    fs::create_directory(at("folder"));
    struct Case {
        const char* name;
        fs::path path;
        std::string error;  // empty: opens
    };
    std::vector<Case> cases = {
        {"a regular file", at("plain"), ""},
        {"a folder", at("folder"), "not a regular file"},
        {"nothing there", at("missing"), testing::no_such_file_text()},
    };
#ifndef _WIN32
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    fs::create_symlink("plain", at("link"));
    fs::create_symlink("fifo", at("link-to-fifo"));
    cases.push_back({"a FIFO without a writer", at("fifo"), "not a regular file"});
    cases.push_back({"a link to a FIFO", at("link-to-fifo"), "not a regular file"});
    cases.push_back({"a character device", "/dev/null", "not a regular file"});
    cases.push_back({"a link to a regular file", at("link"), ""});
#else
    cases.push_back({"a device", "NUL", "not a regular file"});
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.error.empty()) {
            EXPECT_EQ(open_error(c.path), "");
        } else {
            EXPECT_THAT(open_error(c.path), HasSubstr(c.error));
        }
    }
}

TEST_F(FileHandleTest, ReadsAtOffsetsFromSeveralThreadsAndStopsAtTheSizeItOpenedWith) {
    std::string content;
    for (int i = 0; i < 4096; ++i) content += static_cast<char>('a' + i % 26);
    write(at("data"), content);
    auto file = FileHandle::open_for_reading(at("data"));
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->size(), content.size());
    std::ofstream(at("data"), std::ios::binary | std::ios::app) << "grown later";

    std::vector<std::thread> readers;
    std::array<bool, 4> matched{};
    for (std::size_t t = 0; t < matched.size(); ++t) {
        readers.emplace_back([&, t] {
            bool all = true;
            for (std::uint64_t offset = t; offset + 100 <= content.size(); offset += 97) {
                std::array<std::uint8_t, 100> out{};
                all = all && file->read_at(offset, out) &&
                      std::string(out.begin(), out.end()) == content.substr(offset, 100);
            }
            matched[t] = all;
        });
    }
    for (auto& r : readers) r.join();
    EXPECT_THAT(matched, ::testing::Each(true));
    std::array<std::uint8_t, 8> tail{};
    EXPECT_FALSE(file->read_at(content.size() - 4, tail)) << "past the size taken at the open";
    EXPECT_TRUE(file->read_at(content.size(), std::span<std::uint8_t>()));
}

TEST_F(FileHandleTest, CreatedFilesAreOwnerOnlyAndReplaceOnlyWhenAsked) {
    auto fresh = FileHandle::create_private(at("new"), FileHandle::IfExists::refuse);
    ASSERT_TRUE(fresh) << fresh.error();
    const std::string text = "recorded";
    ASSERT_TRUE(fresh->write_all(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
    ASSERT_TRUE(fresh->sync());
    ASSERT_TRUE(fresh->close());
    EXPECT_EQ(read(at("new")), text);
    EXPECT_OWNER_ONLY(at("new"));

    EXPECT_FALSE(FileHandle::create_private(at("new"), FileHandle::IfExists::refuse)) << "nothing is written through";
    EXPECT_EQ(read(at("new")), text);

    // An older file, readable by all: emptied and closed to others.
    write(at("old"), "an older, longer content");
#ifndef _WIN32
    ::chmod(at("old").c_str(), 0644);
#endif
    auto replaced = FileHandle::create_private(at("old"), FileHandle::IfExists::replace);
    ASSERT_TRUE(replaced) << replaced.error();
    ASSERT_TRUE(replaced->close());
    EXPECT_EQ(read(at("old")), "");
    EXPECT_OWNER_ONLY(at("old"));
}

#ifndef _WIN32
TEST_F(FileHandleTest, ALinkOrAFifoAtTheNewFilesPathIsNeverWrittenThrough) {
    write(at("target"), "keep");
    ::chmod(at("target").c_str(), 0644);
    fs::create_symlink("target", at("link"));
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    for (const auto if_exists : {FileHandle::IfExists::replace, FileHandle::IfExists::refuse}) {
        EXPECT_FALSE(FileHandle::create_private(at("link"), if_exists));
        const auto fifo = testing::call_within<bool>(
            3s, [this, if_exists] { return FileHandle::create_private(at("fifo"), if_exists).has_value(); },
            [this] {
                const int fd = ::open(at("fifo").c_str(), O_RDONLY | O_NONBLOCK);
                if (fd >= 0) ::close(fd);
            });
        ASSERT_TRUE(fifo.has_value()) << "the create waited for a reader of the FIFO";
        EXPECT_FALSE(*fifo);
    }
    EXPECT_EQ(read(at("target")), "keep");
    EXPECT_EQ(fs::status(at("target")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    // A device is written into as it is, and left as it was.
    auto null = FileHandle::create_private("/dev/null", FileHandle::IfExists::replace);
    ASSERT_TRUE(null) << null.error();
    EXPECT_TRUE(null->sync());
    EXPECT_EQ(fs::status("/dev/null").permissions() & fs::perms::all, fs::perms::all & ~(fs::perms::owner_exec |
              fs::perms::group_exec | fs::perms::others_exec));
}
#endif

}  // namespace
}  // namespace ladderscope
