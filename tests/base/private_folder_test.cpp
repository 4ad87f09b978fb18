// The folder the recordings go into: made owner-only, and refused (left as
// it is) when it is a link, not a folder, or someone else's.
#include "base/private_folder.hpp"

#include <filesystem>
#include <fstream>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "support/test_platform.hpp"

namespace ladderscope {
namespace {

namespace fs = std::filesystem;

class PrivateFolderTest : public ::testing::Test {
protected:
    ~PrivateFolderTest() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_ = testing::make_temp_folder("ladderscope-folder");
};

TEST_F(PrivateFolderTest, MakesTheMissingFoldersAndClosesTheLastToOthers) {
    const fs::path folder = dir_ / "orvane" / "ladderscope-gui" / "recordings";
    EXPECT_FALSE(make_private_folder(folder));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_OWNER_ONLY(folder);
#ifndef _WIN32
    // An existing folder open to others is closed too.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    EXPECT_FALSE(make_private_folder(folder));
    EXPECT_OWNER_ONLY(folder);
#endif
}

TEST_F(PrivateFolderTest, WhatIsNotAFolderOfTheUsersOwnIsRefusedAndLeftAlone) {
    std::ofstream(dir_ / "file") << "x";
    auto file = make_private_folder(dir_ / "file");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->refusal, FolderRefusal::not_a_folder);

    auto under_file = make_private_folder(dir_ / "file" / "below");
    ASSERT_TRUE(under_file);
    EXPECT_EQ(under_file->refusal, FolderRefusal::cannot_make);
    EXPECT_FALSE(under_file->reason.empty());

#ifndef _WIN32
    // A link to a folder open to all: refused, and its target keeps its mode.
    fs::create_directory(dir_ / "elsewhere");
    ASSERT_EQ(::chmod((dir_ / "elsewhere").c_str(), 0755), 0);
    fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "link");
    auto link = make_private_folder(dir_ / "link");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->refusal, FolderRefusal::symbolic_link);
    EXPECT_EQ(fs::status(dir_ / "elsewhere").permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                  fs::perms::others_exec);

    if (::geteuid() == 0) {
        // Only root can give a folder away to make the case.
        fs::create_directory(dir_ / "theirs");
        ASSERT_EQ(::chmod((dir_ / "theirs").c_str(), 0777), 0);
        ASSERT_EQ(::chown((dir_ / "theirs").c_str(), 65534, 65534), 0);
        auto theirs = make_private_folder(dir_ / "theirs");
        ASSERT_TRUE(theirs);
        EXPECT_EQ(theirs->refusal, FolderRefusal::not_owned);
        struct stat st {};
        ASSERT_EQ(::stat((dir_ / "theirs").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0777u);
    }
#endif
}

}  // namespace
}  // namespace ladderscope
