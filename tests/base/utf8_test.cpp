#include "base/utf8.hpp"

#include <gtest/gtest.h>

namespace ladderscope {
namespace {

TEST(Utf8, AcceptsWellFormedAndRejectsEveryIllFormedClass) {
    struct Case {
        const char* name;
        std::string_view text;
        bool valid;
    };
    constexpr Case cases[] = {
        {"empty", "", true},
        {"ascii longer than a word", "NASDAQ OMX BX, Inc.", true},
        {"two-byte", "caf\xC3\xA9", true},
        {"three-byte", "\xE2\x82\xAC 5", true},
        {"four-byte", "\xF0\x9F\x93\x88", true},
        {"largest code point", "\xF4\x8F\xBF\xBF", true},
        {"non-ascii after a full word", "ABCDEFGH\xC3\xA9", true},
        {"lone continuation", "\x80", false},
        {"overlong two-byte", "\xC0\xAF", false},
        {"overlong three-byte", "\xE0\x80\xAF", false},
        {"overlong four-byte", "\xF0\x80\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"F5 lead", "\xF5\x80\x80\x80", false},
        {"truncated at end", "ABCDEFGH\xE2\x82", false},
        {"bad continuation", "\xE2\x28\xA1", false},
        {"FF byte", "ok\xFF", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_valid_utf8(c.text), c.valid);
    }
}

}  // namespace
}  // namespace ladderscope
