#include "record/crc32c.hpp"

#include <cstdint>
#include <numeric>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace ladderscope {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The check value of the Castagnoli CRC and the iSCSI test vectors (RFC 3720, B.4).
TEST(Crc32c, KnownVectors) {
    std::vector<std::uint8_t> ascending(32);
    std::iota(ascending.begin(), ascending.end(), std::uint8_t{0});
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::uint32_t crc;
    } cases[] = {
        {"empty", {}, 0x00000000u},
        {"123456789", bytes_of("123456789"), 0xE3069283u},
        {"32 zeros", std::vector<std::uint8_t>(32, 0x00), 0x8A9136AAu},
        {"32 ones", std::vector<std::uint8_t>(32, 0xff), 0x62A8AB43u},
        {"ascending", ascending, 0x46DD794Eu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(crc32c(c.bytes), c.crc);
    }
}

// Pieces of any length, fed in turn, give the CRC of the whole (this walks
// the eight-byte loop and the tail at every alignment).
TEST(Crc32c, PiecesChainToTheWhole) {
    std::vector<std::uint8_t> data(61);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
    const std::uint32_t whole = crc32c(data);
    for (std::size_t cut = 0; cut <= data.size(); ++cut) {
        const std::span<const std::uint8_t> all(data);
        EXPECT_EQ(crc32c(all.subspan(cut), crc32c(all.first(cut))), whole) << "cut at " << cut;
    }
}

}  // namespace
}  // namespace ladderscope
