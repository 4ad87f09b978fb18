// The pace of a replay on a clock the test moves: records play when the
// replay clock reaches them, at the chosen speed; a new speed goes on from
// where the clock stands, a pause stops it where it stands, and a wake-up for
// anything else moves nothing.
#include <chrono>
#include <filesystem>
#include <string>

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

class ReplayPace : public testing::CoreFixture {
protected:
    ReplayPace() {
        app->transports.open_replay = open_replay;
        app->clock = [this] { return now_; };
        file_ = fs::temp_directory_path() / ("ladderscope-pace-" + std::to_string(::getpid()) + ".lsrec");
        // An empty book at 0, then one bid a second from 1 s to 6 s.
        RecordingHeader header;
        header.symbol = "ABAT";
        header.protocol = "ws";
        header.depth = 10;
        RecordingWriter writer(file_, header);
        Keyframe start;
        EXPECT_TRUE(writer.push(start));
        for (int s = 1; s <= 6; ++s) {
            DepthOperation op{"NSDQ", 10.0 - 0.01 * s, 100, s - 1, Side::bid, DepthAction::insert};
            EXPECT_TRUE(writer.push(RecordedDepth{s * kSecond, op}));
        }
        EXPECT_TRUE(writer.close());
    }
    ~ReplayPace() override {
        std::error_code ec;
        fs::remove(file_, ec);
    }

    ReplayControl& control() { return *state->replay; }
    // Moves the test's clock on and tells the replay to look again.
    void advance(std::chrono::milliseconds span) {
        now_ += span;
        control().changed.notify_all();
        settle();
        settle();
    }
    // The replay has played up to the record at `seconds` (and not beyond).
    void expect_played_to(int seconds) {
        const std::int64_t want = seconds * kSecond;
        EXPECT_TRUE(run_until([&] { return control().position_ns >= want; }, 2s)) << "not played to " << seconds;
        settle();
        EXPECT_EQ(control().position_ns, want);
    }
    // As the commands do: set, then notify.
    void set_speed(double speed) {
        control().speed = speed;
        control().changed.notify_all();
        settle();
    }
    void set_paused(bool paused) {
        control().paused = paused;
        control().changed.notify_all();
        settle();
    }

    std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
    fs::path file_;
};

TEST_F(ReplayPace, RecordsPlayWhenTheReplayClockReachesThem) {
    auto started = run(start_replay_session(*app, file_));
    ASSERT_TRUE(started) << started.error();
    expect_played_to(0);

    advance(999ms);
    expect_played_to(0);
    advance(1ms);
    expect_played_to(1);

    // Twice as fast from here: the record at 2 s is due 500 ms on.
    set_speed(2.0);
    advance(400ms);
    expect_played_to(1);
    advance(100ms);
    expect_played_to(2);

    // Wake-ups that change nothing (a command, a status) move no deadline.
    for (int i = 0; i < 4; ++i) {
        control().changed.notify_all();
        advance(125ms);
    }
    expect_played_to(3);

    // A pause 100 ms on (the clock at 3.2 s) holds it there however long
    // it lasts; played again, the record at 4 s is 0.8 s of recording away.
    advance(100ms);
    set_paused(true);
    advance(10'000ms);
    expect_played_to(3);
    set_paused(false);
    advance(399ms);
    expect_played_to(3);
    advance(1ms);
    expect_played_to(4);

    // A new speed half-way between records goes on from where the clock
    // stands: at 4.5 s, 1x leaves 500 ms to the record at 5 s.
    advance(250ms);
    set_speed(1.0);
    advance(499ms);
    expect_played_to(4);
    advance(1ms);
    expect_played_to(5);

    // As fast as possible, whatever the clock says; then the end.
    set_speed(0);
    ASSERT_TRUE(run_until([&] { return control().ended; }));
    EXPECT_EQ(control().position_ns, control().duration_ns);
}

}  // namespace
}  // namespace ladderscope
