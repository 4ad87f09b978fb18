/*
 * Checks the text that encode_event_batch makes of queued events: name, \x1f, payload, with \x1e
 * between events and none after the last. The cases cover joining in order, refusing a bad event
 * among good ones, and batches that leave nothing to send.
 */
#include "app/window/event_batch.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ladderscope::window {
namespace {

TEST(EventBatch, JoinsEventsInOrderWithSeparatorsThatJsonNeverHolds) {
    const std::vector<QueuedEvent> events{
        {"depth-update", R"({"bids":[],"note":"tab\t and \u001e escaped"})"},
        {"trade-update", R"({"price":1.5,"exchange":"\u00e9 ☃"})"},
        {"connection-status", "null"},
    };
    const auto batch = encode_event_batch(events);
    EXPECT_EQ(batch.refused, 0u);
    EXPECT_EQ(batch.text, std::string("depth-update\x1f") + events[0].payload_json + "\x1e" + "trade-update\x1f" +
                              events[1].payload_json + "\x1e" + "connection-status\x1fnull");
}

TEST(EventBatch, LeavesOutEventsThatCannotBeJsonWithoutShiftingTheOthers) {
    struct Case {
        const char* name;
        QueuedEvent bad;
    };
    // Literals are split after \x1e and \x1f because a hex escape would take the following b as
    // one more digit. The NUL case passes its length, 11, since the string would otherwise end at
    // the NUL.
    const Case cases[] = {
        {"invalid UTF-8", {"trade-update", "{\"x\":\"\xff\"}"}},
        {"raw record separator", {"trade-update", "{\"x\":\"a\x1e" "b\"}"}},
        {"raw field separator", {"trade-update", "{\"x\":\"a\x1f" "b\"}"}},
        {"NUL byte", {"trade-update", std::string("{\"x\":\"a\0b\"}", 11)}},
        {"empty name", {"", "{}"}},
        {"separator in the name", {"a\x1f" "b", "{}"}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        const std::vector<QueuedEvent> events{{"first", "1"}, tc.bad, {"last", "2"}};
        const auto batch = encode_event_batch(events);
        EXPECT_EQ(batch.refused, 1u);
        EXPECT_EQ(batch.text, "first\x1f" "1\x1e" "last\x1f" "2");
    }
}

TEST(EventBatch, NothingEncodableGivesAnEmptyText) {
    EXPECT_TRUE(encode_event_batch({}).text.empty());
    // \xc3 opens a two-byte UTF-8 sequence that is not completed, so the only event is refused.
    const std::vector<QueuedEvent> events{{"x", "\xc3"}};
    EXPECT_TRUE(encode_event_batch(events).text.empty());
}

}  // namespace
}  // namespace ladderscope::window
