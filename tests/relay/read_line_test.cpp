/*
 * Feeds scripted bytes to the line reader and checks the line it returns, the error it gives and
 * how many bytes it took. A fake source counts what it hands out, which is how the tests see that
 * nothing past the line feed, or past the size limit, is read. A helper runs each read on its own
 * io_context and returns the result as a plain value.
 */
#include "relay/read_line.hpp"

#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace ladderscope {
namespace {

// Serves `data`, then either ends the stream or fails with `failure`.
class ScriptedSource : public ByteSource {
public:
    ScriptedSource(std::string data, std::optional<std::string> failure = std::nullopt)
        : data_(std::move(data)), failure_(std::move(failure)) {}

    boost::asio::awaitable<Expected<std::optional<std::uint8_t>>> read_byte() override {
        // The position moves by one for each byte handed out, so consumed() counts bytes only, not
        // the end of stream or a failure. The cast keeps bytes such as 0xC3 as 195 where char is
        // signed.
        if (pos_ < data_.size()) co_return std::optional<std::uint8_t>(static_cast<std::uint8_t>(data_[pos_++]));
        if (failure_) co_return make_error(*failure_);
        co_return std::optional<std::uint8_t>();
    }
    std::size_t consumed() const { return pos_; }

private:
    std::string data_;
    std::optional<std::string> failure_;
    std::size_t pos_ = 0;
};

// The lambda may capture by reference because run() returns before source and result go out of
// scope. An exception is rethrown out of run(), so the dereference at the end is reached only with
// a result set.
Expected<std::string> run_read_line(ByteSource& source) {
    boost::asio::io_context ioc;
    std::optional<Expected<std::string>> result;
    boost::asio::co_spawn(
        ioc, [&]() -> boost::asio::awaitable<void> { result.emplace(co_await read_line(source)); },
        [](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
        });
    ioc.run();
    return std::move(*result);
}

TEST(ReadLine, ReadsUpToTheLineFeedAndNoFurther) {
    struct Case {
        const char* name;
        std::string input;
        std::string line;
        std::size_t consumed;
    };
    // The count includes the line feed, which the line leaves out: the object has 15 characters
    // and takes 16 bytes. In the UTF-8 case the accented letter is two bytes, so 3 + 2 + 1 = 6.
    const Case cases[] = {
        {"object", "{\"result\":\"ok\"}\nnext line\n", "{\"result\":\"ok\"}", 16},
        {"carriage return stays", "ok\r\n", "ok\r", 4},
        {"empty line", "\n", "", 1},
        {"UTF-8", "caf\xC3\xA9\n", "caf\xC3\xA9", 6},
        {"4096 bytes", std::string(kMaxLineBytes, 'a') + "\n", std::string(kMaxLineBytes, 'a'), kMaxLineBytes + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSource source(c.input);
        const auto got = run_read_line(source);
        ASSERT_TRUE(got.has_value()) << got.error();
        EXPECT_EQ(*got, c.line);
        EXPECT_EQ(source.consumed(), c.consumed);
    }
}

TEST(ReadLine, Failures) {
    struct Case {
        const char* name;
        std::string input;
        std::optional<std::string> failure;
        std::string error;
    };
    // The limit applies to the line without its line feed. An empty stream is an error too, unlike
    // the empty line above. The byte 0xFF cannot occur in UTF-8.
    const Case cases[] = {
        {"4097 bytes", std::string(kMaxLineBytes + 1, 'a') + "\n", std::nullopt, "Response too large"},
        {"end of stream", "{\"result\":", std::nullopt, "read_line failed: stream ended before end of line"},
        {"nothing at all", "", std::nullopt, "read_line failed: stream ended before end of line"},
        {"read error", "abc", "connection reset", "read_line failed: connection reset"},
        {"invalid UTF-8", "ok\xFF\n", std::nullopt, "read_line failed: line is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSource source(c.input, c.failure);
        const auto got = run_read_line(source);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), c.error);
    }
}

TEST(ReadLine, StopsAtThe4097thByteOfAnEndlessLine) {
    ScriptedSource source(std::string(100000, 'x'));
    const auto got = run_read_line(source);
    ASSERT_FALSE(got.has_value());
    // The reader has to take one byte more than the limit, since a line feed there would still end
    // a valid line of full length.
    EXPECT_EQ(source.consumed(), kMaxLineBytes + 1);
}

}  // namespace
}  // namespace ladderscope
