#pragma once
// zstd one-shot compression and decompression with contexts kept for reuse,
// behind a narrow interface so that zstd.h stays inside the record layer's
// sources.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/expected.hpp"

namespace ladderscope {

class ZstdCompressor {
public:
    explicit ZstdCompressor(int level);
    ~ZstdCompressor();
    ZstdCompressor(const ZstdCompressor&) = delete;
    ZstdCompressor& operator=(const ZstdCompressor&) = delete;

    // Replaces `out` with one zstd frame of `input` (its content size recorded).
    Expected<void> compress(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out);

private:
    struct Context;
    std::unique_ptr<Context> context_;
    int level_;
};

class ZstdDecompressor {
public:
    ZstdDecompressor();
    ~ZstdDecompressor();
    ZstdDecompressor(const ZstdDecompressor&) = delete;
    ZstdDecompressor& operator=(const ZstdDecompressor&) = delete;

    // Replaces `out` with the content of `frame`, which must be exactly one
    // zstd frame whose content is exactly `size` bytes. Allocates `size`
    // bytes at most, whatever the frame claims.
    Expected<void> decompress(std::span<const std::uint8_t> frame, std::size_t size, std::vector<std::uint8_t>& out);

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace ladderscope
