#pragma once
// Collects every log record written while it lives, for assertions on log lines.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/base_sink.h>

namespace ladderscope::testing {

struct LogLine {
    std::string target;
    std::string level;  // "info", "warning", "error", ...
    std::string text;
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const;
    // Forgets what was captured so far.
    void clear();
    // True when some line's text equals `text` exactly.
    bool contains(std::string_view text) const;
    // True when some line's text contains `fragment` anywhere.
    bool contains_fragment(std::string_view fragment) const;
    std::size_t count_fragment(std::string_view fragment) const;
    std::size_t count(std::string_view text) const;
    // Every captured line as one text (for "never appears" checks).
    std::string all_text() const;

    class Sink;

private:
    std::shared_ptr<Sink> sink_;
};

}  // namespace ladderscope::testing
