/*
 * Packs a block into one zstd frame and unpacks it again, reporting failures as errors and leaving
 * no partial output behind. Each object reuses one zstd context across calls, so an object must
 * not serve two calls at once. Unpacking checks the frame's extent and its claimed length before
 * it sizes the output.
 */
#include "record/zstd_frame.hpp"

#include <string>

#include <zstd.h>

#include "record/recording_file.hpp"

namespace ladderscope {

// Even a full-size block that does not shrink must fit the compressed limit; raising the block
// limit alone can stop the build here.
static_assert(ZSTD_COMPRESSBOUND(kMaxBlockBytes) <= kMaxCompressedBytes);

struct ZstdCompressor::Context {
    // Creation can yield null, which is tested on use; freeing null does nothing.
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ~Context() { ZSTD_freeCCtx(cctx); }
};

struct ZstdDecompressor::Context {
    ZSTD_DCtx* dctx = ZSTD_createDCtx();
    ~Context() { ZSTD_freeDCtx(dctx); }
};

ZstdCompressor::ZstdCompressor(int level) : context_(std::make_unique<Context>()), level_(level) {}
// Defined here because unique_ptr needs the complete Context to delete it.
ZstdCompressor::~ZstdCompressor() = default;

Expected<void> ZstdCompressor::compress(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out) {
    if (!context_->cctx) return make_error("zstd: out of memory");
    // Worst-case room first, cut to the written length afterwards.
    out.resize(ZSTD_compressBound(input.size()));
    const std::size_t n =
        ZSTD_compressCCtx(context_->cctx, out.data(), out.size(), input.data(), input.size(), level_);
    if (ZSTD_isError(n)) {
        out.clear();
        return make_error(std::string("zstd: ") + ZSTD_getErrorName(n));
    }
    out.resize(n);
    return {};
}

ZstdDecompressor::ZstdDecompressor() : context_(std::make_unique<Context>()) {}
ZstdDecompressor::~ZstdDecompressor() = default;

Expected<void> ZstdDecompressor::decompress(std::span<const std::uint8_t> frame, std::size_t size,
                                            std::vector<std::uint8_t>& out) {
    out.clear();
    if (!context_->dctx) return make_error("zstd: out of memory");
    // An error code comes back as a huge size, so this one comparison rejects damaged, cut-off and
    // over-long input.
    if (ZSTD_findFrameCompressedSize(frame.data(), frame.size()) != frame.size()) {
        return make_error("the compressed data is not one whole zstd frame");
    }
    const unsigned long long claimed = ZSTD_getFrameContentSize(frame.data(), frame.size());
    if (claimed != size) return make_error("the compressed data does not hold the length its block names");
    out.resize(size);
    const std::size_t n = ZSTD_decompressDCtx(context_->dctx, out.data(), out.size(), frame.data(), frame.size());
    if (ZSTD_isError(n) || n != size) {
        out.clear();
        return make_error(std::string("the compressed data does not decompress: ") +
                          (ZSTD_isError(n) ? ZSTD_getErrorName(n) : "short"));
    }
    return {};
}

}  // namespace ladderscope
