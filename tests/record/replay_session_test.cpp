// Playing a recording back as a session: played to its end it leaves the
// book, statistics, volume, VWAP and tape that the recorded session had;
// pause, step, speed and seek follow the controls, and a seek lands on the
// recorded state, statistics and tape included; a file that is not a
// recording is refused with its reason.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "app/command_dispatch.hpp"
#include "record/file_feed_recorder.hpp"
#include "record/replay_transport.hpp"
#include "session/feed_session.hpp"
#include "session/session_recording.hpp"
#include "record/recording_writer.hpp"
#include "support/core_fixture.hpp"

namespace ladderscope {
namespace {

namespace fs = std::filesystem;

struct SessionEnd {
    std::vector<std::pair<std::int32_t, BookEntry>> bids, asks;
    double total_volume = 0, vwap = 0;
    std::vector<std::string> tape;  // the page's tape, oldest first: each trade as JSON
    std::optional<std::string> company;
    MarketStatsState stats;
    friend bool operator==(const SessionEnd&, const SessionEnd&) = default;
};

// The statistics members of a "depth-update" payload, as one text.
std::string statistics_of(const boost::json::object& update) {
    std::string out;
    for (const char* key : {"pressure", "pressure_z", "cum100", "cum20", "cum5", "upticks", "downticks"}) {
        out += boost::json::serialize(update.at(key)) + ' ';
    }
    return out;
}

class ReplaySession : public testing::CoreFixture {
protected:
    ReplaySession() {
        app->open_recording = open_file_recording;
        app->transports.open_replay = open_replay;
        folder = fs::temp_directory_path() / ("ladderscope-replay-" + std::to_string(::getpid()));
        fs::create_directories(folder);
    }
    ~ReplaySession() override {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    FeedSenders& senders() { return relay.current().start.senders; }
    // Lets the depth forwarder take `count` more ticks: records fewer than a
    // batch wait for the tick.
    void settle_ticks(std::uint64_t count) {
        const auto target = state->depth_ticks + count;
        ASSERT_TRUE(run_until([&] { return state->depth_ticks >= target; }));
    }
    // The tape as the page builds it: a "tape-reset" replaces it, each
    // "trade-update" adds a print.
    std::vector<std::string> page_tape() const {
        std::vector<std::string> tape;
        for (const auto& e : emitter.events) {
            if (e.name == event::tape_reset) {
                tape.clear();
                // Named: a range over a member of a temporary outlives the temporary.
                const boost::json::value reset = e.json();
                for (const auto& t : reset.at("trades").as_array()) tape.push_back(boost::json::serialize(t));
            } else if (e.name == event::trade_update) {
                tape.push_back(boost::json::serialize(e.json()));
            }
        }
        return tape;
    }
    SessionEnd session_end() const {
        SessionEnd end{state->book.rows_by_position(Side::bid), state->book.rows_by_position(Side::ask),
                       state->total_volume, state->vwap, page_tape(), {}, state->stats.state()};
        if (state->company_info) end.company = state->company_info->long_name;
        return end;
    }
    // The statistics the page was shown, one entry per change of them,
    // after `first` (the statistics shown before the events at hand).
    std::vector<std::string> shown_samples(std::vector<std::string> first = {}) const {
        std::vector<std::string> out = std::move(first);
        for (const auto& e : emitter.named(event::depth_update)) {
            auto sample = statistics_of(e.json().as_object());
            if (out.empty() || out.back() != sample) out.push_back(std::move(sample));
        }
        return out;
    }
    // A live session of ABAT that is recorded into `file`, from a book of
    // one row; returns what it ended with.
    SessionEnd record_live(const fs::path& file) {
        auto started = run(start_session(*app, "ABAT"));
        EXPECT_TRUE(started);
        EXPECT_EQ(senders().depth.try_send(DepthOperation{"NSDQ", 9.5, 100, 9, Side::bid, DepthAction::insert}),
                  TrySend::sent);
        EXPECT_TRUE(run_until([&] { return state->book.row_count(Side::bid) == 1; }));
        settle_ticks(2);
        // The recording starts from the statistics shown last.
        const auto before = shown_samples();
        EXPECT_FALSE(before.empty());
        emitter.clear();
        EXPECT_TRUE(run(start_recording(*app, file)));
        EXPECT_EQ(senders().company.try_send(CompanyInfo{"American Battery", "Industrial", "Batteries"}),
                  TrySend::sent);
        for (int i = 0; i < 600; ++i) {
            const Side side = i % 2 ? Side::ask : Side::bid;
            const double price = side == Side::bid ? 10.0 - 0.01 * (i % 7) : 10.01 + 0.01 * (i % 5);
            const auto action = i % 11 == 10 ? DepthAction::remove : DepthAction::insert;
            DepthOperation op{i % 3 ? "ARCA" : "EDGX", price, 100 + i, i % 8, side, action};
            auto sent = senders().depth.try_send(op);
            if (sent == TrySend::full) {
                EXPECT_TRUE(run_until([&] { return senders().depth.try_send(op) == TrySend::sent; }));
            }
            if (i % 40 == 0) {
                EXPECT_EQ(senders().trade.try_send(TradeRecord{"09:30:" + std::to_string(i / 40), price, 10 + i,
                                                               "ARCA"}),
                          TrySend::sent);
                EXPECT_EQ(senders().volume.try_send(VolumeRecord{1000.0 + i, 10.0 + i / 1000.0}), TrySend::sent);
            }
            if (i % 60 == 0) settle_ticks(1);  // ticks between the changes: samples to compare
        }
        EXPECT_TRUE(run_until([&] { return emitter.count(event::trade_update) == 15; }));
        settle_ticks(2);
        auto end = session_end();
        live_samples = shown_samples({before.back()});
        run(stop_session(*app));
        return end;
    }
    fs::path folder;
    std::vector<std::string> live_samples;  // what record_live's session showed of the statistics
};

TEST_F(ReplaySession, PlayedToItsEndItEndsWhereTheRecordedSessionEnded) {
    const auto file = folder / "live.lsrec";
    const SessionEnd live = record_live(file);
    ASSERT_FALSE(live.bids.empty());
    ASSERT_EQ(live.tape.size(), 15u);

    emitter.clear();
    auto started = run(start_replay_session(*app, file));
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(state->replay);
    state->replay->speed = 0;  // as fast as the session takes it
    EXPECT_EQ(state->symbol, "ABAT");
    EXPECT_EQ(emitter.named(event::connection_status).back().payload,
              R"({"connected":true,"symbol":"ABAT","ibkr_rows":10,"protocol":"replay","failure":null})");
    ASSERT_TRUE(run_until([&] { return state->replay->ended; }));
    settle_ticks(2);
    EXPECT_EQ(session_end(), live);
    // Sampled where the recorded session sampled: the page saw the same
    // statistics in the same order.
    ASSERT_GT(live_samples.size(), 3u);
    EXPECT_EQ(shown_samples(), live_samples);
}

// Records the recorder lost: the replay shows them as a feed gap and takes
// its state again from the keyframe that the recorder took right after, so
// its book ends as the recorded session's did rather than as the records
// kept would leave it.
TEST_F(ReplaySession, ARecordingsLossIsAGapAndTheKeyframeAfterItSetsTheState) {
    const auto file = folder / "lossy.lsrec";
    {
        RecordingHeader header;
        header.symbol = "ABAT";
        header.protocol = "ws";
        header.depth = 10;
        RecordingWriter writer(file, header);
        Keyframe first;
        first.t_ns = 0;
        first.bids = {KeyframeRow{"NSDQ", 10.00, 100, 0}};
        Keyframe after_loss;
        after_loss.t_ns = 4'000'000;
        after_loss.bids = {KeyframeRow{"EDGX", 10.05, 500, 0}};
        const std::vector<Record> records{
            first,
            RecordedDepth{1'000'000, DepthOperation{"ARCA", 9.99, 200, 1, Side::bid, DepthAction::insert}},
            RecordedHealth{2'000'000, HealthChange::lost, 5, FeedLink::connecting},
            RecordedDepth{3'000'000, DepthOperation{"NSDQ", 10.02, 300, 0, Side::bid, DepthAction::update}},
            RecordedTick{4'000'000},
            after_loss,
            RecordedDepth{5'000'000, DepthOperation{"IEX", 10.04, 400, 1, Side::bid, DepthAction::insert}},
        };
        for (const auto& record : records) ASSERT_TRUE(writer.push(record));
        ASSERT_TRUE(writer.close());
    }
    auto started = run(start_replay_session(*app, file));
    ASSERT_TRUE(started) << started.error();
    state->replay->speed = 0;
    ASSERT_TRUE(run_until([&] { return state->replay->ended; }));
    settle_ticks(2);
    const std::vector<std::pair<std::int32_t, BookEntry>> expected{{0, BookEntry{"EDGX", 10.05, 500}},
                                                                   {1, BookEntry{"IEX", 10.04, 400}}};
    EXPECT_EQ(state->book.rows_by_position(Side::bid), expected);
    EXPECT_EQ(state->feed_health->gaps, 1u);
    EXPECT_EQ(state->feed_health->missed, 5u);
}

TEST_F(ReplaySession, PauseStepSpeedAndSeekFollowTheControls) {
    const auto file = folder / "live.lsrec";
    const SessionEnd live = record_live(file);

    auto started = run(start_replay_session(*app, file));
    ASSERT_TRUE(started) << started.error();
    auto& control = *state->replay;
    control.paused = true;
    settle_ticks(1);
    const auto at_pause = state->book.update_count();
    settle_ticks(2);
    EXPECT_EQ(state->book.update_count(), at_pause) << "nothing plays while paused";

    // One record at a time.
    const auto position = control.position_ns;
    control.steps = 1;
    control.changed.notify_all();
    ASSERT_TRUE(run_until([&] { return control.steps == 0; }));
    EXPECT_GE(control.position_ns, position);

    // A seek to the end of the recording, still paused: the state is the
    // recorded end, from the last keyframe and what came after it.
    control.seek_to_ns = control.duration_ns;
    control.changed.notify_all();
    ASSERT_TRUE(run_until([&] { return !control.seek_to_ns && control.position_ns == control.duration_ns; }));
    settle_ticks(2);
    EXPECT_EQ(state->book.rows_by_position(Side::bid), live.bids);
    EXPECT_EQ(state->book.rows_by_position(Side::ask), live.asks);
    EXPECT_EQ(state->stats.state(), live.stats);
    EXPECT_EQ(page_tape(), live.tape);
    EXPECT_EQ(statistics_of(emitter.named(event::depth_update).back().json().as_object()), live_samples.back());

    // Back to the start: the book the recording started from (one row), the
    // statistics it started from and no prints.
    control.seek_to_ns = 0;
    control.changed.notify_all();
    ASSERT_TRUE(run_until([&] { return !control.seek_to_ns && control.position_ns == 0; }));
    settle_ticks(2);
    EXPECT_EQ(state->book.row_count(Side::bid) + state->book.row_count(Side::ask), 1u);
    EXPECT_TRUE(page_tape().empty());
    EXPECT_EQ(statistics_of(emitter.named(event::depth_update).back().json().as_object()), live_samples.front());

    control.paused = false;
    control.speed = 0;
    control.changed.notify_all();
    ASSERT_TRUE(run_until([&] { return control.ended; }));
    settle_ticks(2);
    EXPECT_EQ(session_end(), live);
}

TEST_F(ReplaySession, TheCommandsSetTheControlsAndSayWhereTheReplayStands) {
    auto invoke = [&](std::string_view name, std::string_view args = "") {
        return run(invoke_command(*app, &window, name, args));
    };
    for (const char* name : {"replay_play", "replay_pause", "replay_step"}) {
        auto refused = invoke(name);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "No replay is running");
    }
    const auto file = folder / "live.lsrec";
    record_live(file);
    ASSERT_TRUE(run(start_replay_session(*app, file)));
    auto& control = *state->replay;

    struct Case {
        const char* name;
        const char* args;
        const char* error;  // empty: accepted
    };
    const Case cases[] = {
        {"replay_speed", R"({"percent":0})", ""},
        {"replay_speed", R"({"percent":2000})", ""},
        {"replay_speed", R"({"percent":24})", "invalid args `percent` for command `replay_speed`"},
        {"replay_speed", R"({"percent":2001})", "invalid args `percent` for command `replay_speed`"},
        {"replay_speed", R"({"percent":"fast"})", "invalid args `percent` for command `replay_speed`"},
        {"replay_seek", R"({"position_ms":-1})", "invalid args `position_ms` for command `replay_seek`"},
        {"replay_seek", R"([5])", "invalid args for command `replay_seek`: expected an object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.args);
        auto result = invoke(c.name, c.args);
        if (*c.error == 0) {
            EXPECT_TRUE(result) << result.error();
        } else {
            ASSERT_FALSE(result);
            EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
        }
    }
    EXPECT_EQ(control.speed, 20.0);

    ASSERT_TRUE(invoke("replay_pause"));
    EXPECT_TRUE(control.paused);
    ASSERT_TRUE(invoke("replay_seek", R"({"position_ms":18446744073709551615})"));
    ASSERT_TRUE(run_until([&] { return !control.seek_to_ns && control.position_ns == control.duration_ns; }));
    ASSERT_TRUE(invoke("replay_speed", R"({"percent":25})"));
    const auto status = emitter.named(event::replay_status).back().json().as_object();
    EXPECT_EQ(status.at("speed_percent").to_number<int>(), 25);
    EXPECT_EQ(status.at("paused"), true);
    EXPECT_EQ(status.at("position_ms").to_number<std::int64_t>(), control.duration_ns / 1'000'000);
    ASSERT_TRUE(invoke("replay_play"));
    EXPECT_FALSE(control.paused);
}

TEST_F(ReplaySession, AFileThatIsNotARecordingIsRefusedWithItsReason) {
    const auto file = folder / "notes.lsrec";
    { std::ofstream(file) << "not a recording"; }
    auto started = run(start_replay_session(*app, file));
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().starts_with("Cannot play notes.lsrec: ")) << started.error();
    EXPECT_FALSE(state->connected);
    EXPECT_FALSE(state->replay);
    // The page hears of it too (a --replay at start has no one else to tell):
    // the file's name, never its folder, and the reader's reason.
    auto status = emitter.named(event::connection_status).back().json().as_object();
    EXPECT_FALSE(status.at("connected").as_bool());
    EXPECT_EQ(status.at("protocol").as_string(), "replay");
    EXPECT_EQ(status.at("failure").at("kind").as_string(), "bad_setting");
    EXPECT_EQ(status.at("failure").at("target").as_string(), "notes.lsrec");
    EXPECT_EQ("Cannot play notes.lsrec: " + std::string(status.at("failure").at("text").as_string()), started.error());
    EXPECT_EQ(started.error().find(folder.string()), std::string::npos) << "the page is never shown the folder";

    started = run(start_replay_session(*app, folder / "missing.lsrec"));
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().starts_with("Cannot play missing.lsrec: ")) << started.error();
    status = emitter.named(event::connection_status).back().json().as_object();
    EXPECT_EQ(status.at("failure").at("target").as_string(), "missing.lsrec");
}

}  // namespace
}  // namespace ladderscope
