#include "support/log_capture.hpp"

#include <algorithm>

#include "base/logging.hpp"

namespace ladderscope::testing {

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<LogLine> snapshot() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        const auto level = spdlog::level::to_string_view(msg.level);
        lines_.push_back({std::string(msg.logger_name.data(), msg.logger_name.size()),
                          std::string(level.data(), level.size()),
                          std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}

private:
    std::vector<LogLine> lines_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) { log::add_sink(sink_); }

LogCapture::~LogCapture() { log::remove_sink(sink_); }

std::vector<LogLine> LogCapture::lines() const { return sink_->snapshot(); }

void LogCapture::clear() { sink_->clear(); }

bool LogCapture::contains(std::string_view text) const { return count(text) > 0; }

std::size_t LogCapture::count(std::string_view text) const {
    const auto all = lines();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const LogLine& l) { return l.text == text; }));
}

bool LogCapture::contains_fragment(std::string_view fragment) const { return count_fragment(fragment) > 0; }

std::size_t LogCapture::count_fragment(std::string_view fragment) const {
    const auto all = lines();
    return static_cast<std::size_t>(std::count_if(
        all.begin(), all.end(), [&](const LogLine& l) { return l.text.find(fragment) != std::string::npos; }));
}

std::string LogCapture::all_text() const {
    std::string out;
    for (const auto& l : lines()) out += l.target + " " + l.level + " " + l.text + "\n";
    return out;
}

}  // namespace ladderscope::testing
