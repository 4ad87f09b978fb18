#include "record/recording_sink.hpp"

#include <string>

#include "base/file_handle.hpp"

namespace ladderscope {
namespace {

class FileSink final : public RecordingSink {
public:
    explicit FileSink(std::filesystem::path path) : path_(std::move(path)) {}

    // Owner-only: a recording is the user's trading screen, for no one else.
    Expected<void> open() override {
        auto file = FileHandle::create_private(path_, FileHandle::IfExists::replace);
        if (!file) return make_error("cannot create the recording " + path_.string() + ": " + file.error());
        file_ = std::move(*file);
        return {};
    }

    Expected<void> write(std::span<const std::uint8_t> bytes) override {
        auto written = file_.write_all(bytes);
        if (!written) return make_error("cannot write the recording " + path_.string() + ": " + written.error());
        return {};
    }

    Expected<void> close() override {
        if (!file_.is_open()) return {};
        auto synced = file_.sync();
        auto closed = file_.close();
        if (!synced) return make_error("cannot finish the recording " + path_.string() + ": " + synced.error());
        if (!closed) return make_error("cannot finish the recording " + path_.string() + ": " + closed.error());
        return {};
    }

private:
    std::filesystem::path path_;
    FileHandle file_;
};

}  // namespace

std::unique_ptr<RecordingSink> make_file_sink(std::filesystem::path path) {
    return std::make_unique<FileSink>(std::move(path));
}

}  // namespace ladderscope
