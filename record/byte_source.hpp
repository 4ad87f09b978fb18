#pragma once
// Random access to the bytes of a recording: a file read at offsets, or bytes
// in memory (the fuzzer, tests). The size is taken once, when the source is
// made, so a file still being written is read as it was then.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "base/expected.hpp"

namespace ladderscope {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const noexcept = 0;
    // Fills `out` with the bytes at `offset`; false when they are not all
    // there or cannot be read.
    virtual bool read(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
};

// A regular file only: a FIFO, a device or a folder is refused at once, never
// waited on. The error names the file and the system's reason.
Expected<std::unique_ptr<ByteSource>> open_file_source(const std::filesystem::path& path);
std::unique_ptr<ByteSource> make_memory_source(std::vector<std::uint8_t> bytes);

}  // namespace ladderscope
