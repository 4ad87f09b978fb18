// Every keyframe sets the replay's state when it is met, in play as in a
// seek, so a replay shows one book at one time however it got there: played
// through on a clock the test moves, or sought to. A keyframe that
// contradicts the records before it (as after records were lost) wins from
// its time on; one that could not be a book is passed over in both.
#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "record/recording_writer.hpp"
#include "record/replay_transport.hpp"
#include "session/feed_session.hpp"
#include "support/core_fixture.hpp"

namespace ladderscope {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
constexpr std::int64_t kSecond = 1'000'000'000;

using Rows = std::vector<std::pair<std::int32_t, BookEntry>>;
struct Book {
    Rows bids, asks;
    friend bool operator==(const Book&, const Book&) = default;
};

void PrintTo(const Book& book, std::ostream* os) {
    for (const auto* side : {&book.bids, &book.asks}) {
        *os << (side == &book.bids ? "bids:" : " asks:");
        for (const auto& [position, e] : *side) *os << " #" << position << " " << e.market_maker << " " << e.price << "x" << e.size;
    }
}

RecordedDepth insert_at(int second, Side side, std::int32_t position, const char* maker, double price,
                        std::int64_t size) {
    return RecordedDepth{second * kSecond, DepthOperation{maker, price, size, position, side, DepthAction::insert}};
}

Keyframe keyframe_at(int second, std::vector<KeyframeRow> bids, std::vector<KeyframeRow> asks = {}) {
    Keyframe k;
    k.t_ns = second * kSecond;
    k.bids = std::move(bids);
    k.asks = std::move(asks);
    return k;
}

class ReplayKeyframes : public testing::CoreFixture {
protected:
    ReplayKeyframes() {
        app->transports.open_replay = open_replay;
        app->clock = [this] { return now_; };
        file_ = fs::temp_directory_path() / ("ladderscope-keyframes-" + std::to_string(::getpid()) + ".lsrec");
        RecordingHeader header;
        header.symbol = "ABAT";
        header.protocol = "ws";
        header.depth = 10;
        RecordingWriter writer(file_, header);
        const std::vector<Record> records = {
            keyframe_at(0, {}),
            insert_at(1, Side::bid, 0, "NSDQ", 10.00, 100),
            insert_at(2, Side::bid, 1, "ARCA", 9.99, 200),
            // Not the book the records made: the row at 1 is gone, one at 5 is there.
            keyframe_at(3, {{"NSDQ", 10.00, 100, 0}, {"EDGX", 9.95, 700, 5}}),
            insert_at(4, Side::ask, 0, "MEMX", 10.05, 300),
            // Could never be a book: skipped, in play and in a seek.
            keyframe_at(5, {{"IEX", 9.00, 100, -7}}),
            insert_at(6, Side::bid, 2, "BATS", 9.98, 50),
        };
        for (const Record& r : records) EXPECT_TRUE(writer.push(r));
        EXPECT_TRUE(writer.close());
    }
    ~ReplayKeyframes() override {
        std::error_code ec;
        fs::remove(file_, ec);
    }

    ReplayControl& control() { return *state->replay; }
    Book book() const { return {state->book.rows_by_position(Side::bid), state->book.rows_by_position(Side::ask)}; }
    // Moves the test's clock on and lets the replay play what is due.
    void play_for(std::chrono::milliseconds span) {
        now_ += span;
        control().changed.notify_all();
        settle();
        settle();
    }
    void expect_played_to(std::int64_t t_ns) {
        EXPECT_TRUE(run_until([&] { return control().position_ns >= t_ns; }, 2s));
        settle();
        settle();
    }
    // The session's book (the depth forwarder applies what it was sent
    // within a tick or so).
    void expect_book(const Book& expected) {
        EXPECT_TRUE(run_until([&] { return book() == expected; }, 2s))
            << "the book: " << ::testing::PrintToString(book()) << "\nexpected: " << ::testing::PrintToString(expected);
    }
    void seek(std::int64_t t_ns) {
        control().seek_to_ns = t_ns;
        control().changed.notify_all();
        ASSERT_TRUE(run_until([&] { return !control().seek_to_ns && control().position_ns == t_ns; }, 2s));
        settle();
        settle();
    }

    std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
    fs::path file_;
};

TEST_F(ReplayKeyframes, PlayAndSeekShowTheSameBookAtTheSameTime) {
    auto started = run(start_replay_session(*app, file_));
    ASSERT_TRUE(started) << started.error();
    expect_played_to(0);
    const Book before_keyframe{{{0, {"NSDQ", 10.00, 100}}, {1, {"ARCA", 9.99, 200}}}, {}};
    const Book after_keyframe{{{0, {"NSDQ", 10.00, 100}}, {5, {"EDGX", 9.95, 700}}}, {{0, {"MEMX", 10.05, 300}}}};
    Book at_end = after_keyframe;
    at_end.bids.insert(at_end.bids.begin() + 1, {2, BookEntry{"BATS", 9.98, 50}});

    // Played through on the clock.
    play_for(2500ms);
    expect_played_to(2 * kSecond);
    expect_book(before_keyframe);
    play_for(2000ms);
    expect_played_to(4 * kSecond);
    expect_book(after_keyframe);

    // Sought to the same times, from later and from earlier.
    const struct {
        const char* name;
        std::int64_t t_ns;
        const Book& book;
    } seeks[] = {
        {"4.5 s, where play stood", 4 * kSecond + kSecond / 2, after_keyframe},
        {"2.5 s, before the keyframe", 2 * kSecond + kSecond / 2, before_keyframe},
        {"5.5 s, past the damaged keyframe", 5 * kSecond + kSecond / 2, after_keyframe},
        {"the end", 6 * kSecond, at_end},
        {"3 s, the keyframe's own time", 3 * kSecond, Book{{{0, {"NSDQ", 10.00, 100}}, {5, {"EDGX", 9.95, 700}}}, {}}},
    };
    for (const auto& s : seeks) {
        SCOPED_TRACE(s.name);
        seek(s.t_ns);
        expect_book(s.book);
    }

    // Played on from 3 s to the end, past the damaged keyframe.
    control().speed = 0;
    control().changed.notify_all();
    ASSERT_TRUE(run_until([&] { return control().ended; }, 2s));
    settle();
    settle();
    expect_book(at_end);
}

// Depth ticks in a row with no depth between them travel as one mark, and
// each still takes its statistics sample, as the recorded session did.
TEST_F(ReplayKeyframes, TicksInARowEachTakeTheirSample) {
    const fs::path file = fs::path(file_).replace_extension(".ticks.lsrec");
    {
        RecordingHeader header;
        header.symbol = "ABAT";
        RecordingWriter writer(file, header);
        EXPECT_TRUE(writer.push(keyframe_at(0, {})));
        EXPECT_TRUE(writer.push(insert_at(1, Side::bid, 0, "NSDQ", 10.00, 300)));
        EXPECT_TRUE(writer.push(insert_at(1, Side::ask, 0, "ARCA", 10.01, 100)));
        for (int i = 0; i < 7; ++i) EXPECT_TRUE(writer.push(RecordedTick{2 * kSecond + i}));
        EXPECT_TRUE(writer.close());
    }
    auto started = run(start_replay_session(*app, file));
    ASSERT_TRUE(started) << started.error();
    control().speed = 0;
    control().changed.notify_all();
    ASSERT_TRUE(run_until([&] { return control().ended && control().marks.empty(); }, 2s));
    const auto stats = state->stats.state();
    EXPECT_EQ(stats.pressure_history, std::vector<double>(7, 3.0));
    EXPECT_EQ(stats.imbalance5.size(), 5u);
    std::error_code ec;
    fs::remove(file, ec);
}

}  // namespace
}  // namespace ladderscope
