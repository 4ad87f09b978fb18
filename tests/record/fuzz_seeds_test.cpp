// The seed corpus of the read_recording fuzzer: small real recordings, closed
// and cut, and one small file holding a block of the largest size. The test checks that each seed opens; with
// LADDERSCOPE_WRITE_FUZZ_CORPUS=<dir> set it also writes them there (see
// tests/fuzz/read_recording_fuzzer.cpp).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "record/recording_reader.hpp"
#include "recording_fixtures.hpp"

namespace ladderscope {
namespace {

using namespace ladderscope::testing;

std::vector<std::pair<std::string, Bytes>> seeds() {
    const Bytes feed = write_recording(depth_feed(40, 15));
    const Bytes unclosed = without_index(feed);
    return {
        {"closed", feed},
        {"unclosed", unclosed},
        {"cut-mid-block", first_bytes(unclosed, unclosed.size() - 30)},
        {"every-kind", write_recording(one_of_each_kind())},
        {"header-only", write_recording({})},
        {"large-block", large_block_recording()},
    };
}

TEST(FuzzSeeds, EverySeedOpens) {
    const char* dir = std::getenv("LADDERSCOPE_WRITE_FUZZ_CORPUS");
    for (const auto& [name, bytes] : seeds()) {
        SCOPED_TRACE(name);
        EXPECT_LE(bytes.size(), 1u << 20);  // the fuzz run's -max_len
        auto reader = RecordingReader::from_bytes(bytes);
        ASSERT_TRUE(reader) << reader.error();
        if (dir) {
            std::ofstream out(std::filesystem::path(dir) / (name + ".lsrec"), std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            ASSERT_TRUE(out.good());
        }
    }
}

}  // namespace
}  // namespace ladderscope
