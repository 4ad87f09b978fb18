#include "record/recording_sink.hpp"

#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace ladderscope {
namespace {

std::string reason(int code) {
    if (code == ENOSPC) return "the disk is full";
    return std::generic_category().message(code);
}

class FileSink final : public RecordingSink {
public:
    explicit FileSink(std::filesystem::path path) : path_(std::move(path)) {}
    ~FileSink() override {
        if (fd_ >= 0) ::close(fd_);
    }
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    Expected<void> open() override {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ < 0) return make_error("cannot create the recording " + path_.string() + ": " + reason(errno));
        return {};
    }

    Expected<void> write(std::span<const std::uint8_t> bytes) override {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                return make_error("cannot write the recording " + path_.string() + ": " +
                                  reason(n == 0 ? ENOSPC : errno));
            }
            bytes = bytes.subspan(static_cast<std::size_t>(n));
        }
        return {};
    }

    Expected<void> close() override {
        if (fd_ < 0) return {};
        // A character device (/dev/null, say) cannot be synced and needs not be.
        const bool synced = ::fdatasync(fd_) == 0 || errno == EINVAL || errno == EROFS;
        const int sync_error = errno;
        const bool closed = ::close(fd_) == 0;
        const int close_error = errno;
        fd_ = -1;
        if (!synced) return make_error("cannot finish the recording " + path_.string() + ": " + reason(sync_error));
        if (!closed) return make_error("cannot finish the recording " + path_.string() + ": " + reason(close_error));
        return {};
    }

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace

std::unique_ptr<RecordingSink> make_file_sink(std::filesystem::path path) {
    return std::make_unique<FileSink>(std::move(path));
}

}  // namespace ladderscope
