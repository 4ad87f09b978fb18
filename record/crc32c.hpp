#pragma once
// CRC-32C (Castagnoli: polynomial 0x1EDC6F41, reflected 0x82F63B78, initial
// value and final XOR 0xFFFFFFFF), the checksum of every piece of a
// recording. CRC-32C("123456789") is 0xE3069283.
#include <cstdint>
#include <span>

namespace ladderscope {

// The CRC of `bytes`. To checksum pieces in turn, pass the previous result
// as `crc` (0 for the first piece).
std::uint32_t crc32c(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0) noexcept;

}  // namespace ladderscope
