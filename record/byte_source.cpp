#include "record/byte_source.hpp"

#include <cstring>
#include <string>

#include "base/file_handle.hpp"

namespace ladderscope {
namespace {

class FileSource final : public ByteSource {
public:
    explicit FileSource(FileHandle file) : file_(std::move(file)) {}

    std::uint64_t size() const noexcept override { return file_.size(); }

    bool read(std::uint64_t offset, std::span<std::uint8_t> out) override { return file_.read_at(offset, out); }

private:
    FileHandle file_;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    std::uint64_t size() const noexcept override { return bytes_.size(); }

    bool read(std::uint64_t offset, std::span<std::uint8_t> out) override {
        if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return false;
        if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
        return true;
    }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace

Expected<std::unique_ptr<ByteSource>> open_file_source(const std::filesystem::path& path) {
    // A FIFO or a device is refused before anything waits on it.
    auto file = FileHandle::open_for_reading(path);
    if (!file) return make_error("cannot open " + path.string() + ": " + file.error());
    return std::unique_ptr<ByteSource>(std::make_unique<FileSource>(std::move(*file)));
}

std::unique_ptr<ByteSource> make_memory_source(std::vector<std::uint8_t> bytes) {
    return std::make_unique<MemorySource>(std::move(bytes));
}

}  // namespace ladderscope
