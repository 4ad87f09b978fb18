// Files that are not readable recordings fail to open, with a clear error.
#include <cstdint>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "record/crc32c.hpp"
#include "record/record_codec.hpp"
#include "record/recording_file.hpp"
#include "record/recording_reader.hpp"
#include "recording_fixtures.hpp"
#include "support/test_platform.hpp"

namespace ladderscope {
namespace {

using namespace ladderscope::testing;
using ::testing::HasSubstr;

void put_u32(Bytes& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A file start whose header slot holds `record`, with a sound CRC.
Bytes start_holding(const Record& record) {
    Bytes bytes(kFileStartSize);
    append_record(bytes, record);
    std::copy(kFileMagic.begin(), kFileMagic.end(), bytes.begin());
    put_u32(bytes, 8, kRecordingFormatVersion);
    put_u32(bytes, 12, static_cast<std::uint32_t>(bytes.size() - kFileStartSize));
    put_u32(bytes, 16, crc32c(std::span(bytes).subspan(kFileStartSize)));
    return bytes;
}

TEST(RecordingHeader, UnreadableFilesAreClearErrors) {
    const Bytes good = write_recording(depth_feed(3, 0));
    auto patched = [&](std::size_t at, std::uint32_t v) {
        Bytes b = good;
        put_u32(b, at, v);
        return b;
    };
    auto flipped = [&](std::size_t at) {
        Bytes b = good;
        b[at] ^= 0x20;
        return b;
    };
    RecordingHeader version_one = sample_header();
    version_one.format_version = 1;
    const std::string text = "symbol,price,size\nABAT,10.00,300\n";

    const struct {
        const char* name;
        Bytes bytes;
        const char* error;
    } cases[] = {
        {"empty", {}, "not a recording: the file is empty"},
        {"shorter than a file start", Bytes(good.begin(), good.begin() + 10), "not a recording: the file is too short"},
        {"a text file", Bytes(text.begin(), text.end()), "not a recording: the file does not start with"},
        {"a newer format version", patched(8, 4), "format version 4, which this version of Ladderscope cannot read"},
        {"format version zero", patched(8, 0), "format version 0, which this version of Ladderscope cannot read"},
        {"header length zero", patched(12, 0), "the recording's header is damaged: it claims 0 bytes"},
        {"header length huge", patched(12, 0xffffffffu), "the recording's header is damaged: it claims 4294967295"},
        {"header byte flipped", flipped(kFileStartSize + 3), "the recording's header is damaged (bad checksum)"},
        {"cut inside the header", Bytes(good.begin(), good.begin() + kFileStartSize + 4),
         "the recording ends inside its header"},
        {"a depth record for a header", start_holding(sample_depth(1, 1)), "it holds a record of another kind"},
        {"header naming another version", start_holding(version_one), "names format version 1 after version 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reader = RecordingReader::from_bytes(c.bytes);
        ASSERT_FALSE(reader);
        EXPECT_THAT(reader.error(), HasSubstr(c.error));
    }
}

TEST(RecordingHeader, OpenNamesTheFileAndTheReason) {
    TempDir dir;
    auto missing = RecordingReader::open(dir.path() / "none.lsrec");
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error(), HasSubstr("cannot open " + (dir.path() / "none.lsrec").string()));
    EXPECT_THAT(missing.error(), HasSubstr(no_such_file_text()));

    auto folder = RecordingReader::open(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_THAT(folder.error(), HasSubstr("not a regular file"));

    const auto notes = dir.path() / "notes.lsrec";
    std::ofstream(notes) << "not a recording";
    auto text = RecordingReader::open(notes);
    ASSERT_FALSE(text);
    EXPECT_THAT(text.error(), HasSubstr(notes.string() + ": not a recording"));
}

TEST(RecordingHeader, AVersionOneRecordingStillReads) {
    RecordingHeader header = sample_header();
    header.format_version = 1;
    auto reader = open_bytes(write_recording(depth_feed(3, 0), small_blocks(), header));
    EXPECT_EQ(reader.header().format_version, 1u);
    EXPECT_EQ(reader.header(), header);
    EXPECT_FALSE(reader.blocks().empty());
    EXPECT_TRUE(reader.warnings().empty());
}

TEST(RecordingHeader, HeaderComesBackAsWritten) {
    RecordingHeader header = sample_header();
    header.symbol = "BRK.B";
    header.protocol = "direct";
    header.t_ns = 5;
    auto reader = open_bytes(write_recording({}, small_blocks(), header));
    EXPECT_EQ(reader.header(), header);
    EXPECT_TRUE(reader.blocks().empty());
    EXPECT_TRUE(reader.indexed());
    EXPECT_TRUE(reader.warnings().empty());
}

}  // namespace
}  // namespace ladderscope
