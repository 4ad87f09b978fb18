// A replay fires the rules too: a session with a large print is recorded,
// then played back, and the same rule fires from the recording, marked as a
// replay in the event and in the log line.
#include <filesystem>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "app/command_dispatch.hpp"
#include "app/recording_paths.hpp"
#include "contract/alert_records.hpp"
#include "record/file_feed_recorder.hpp"
#include "record/replay_transport.hpp"
#include "session/feed_session.hpp"
#include "settings_test_env.hpp"
#include "support/core_fixture.hpp"
#include "support/log_capture.hpp"

namespace ladderscope {
namespace {

namespace json = boost::json;

class AlertReplay : public testing::CoreFixture {
protected:
    AlertReplay() {
        testing::set_env("XDG_DATA_HOME", home.root().string());
        app->open_recording = open_file_recording;
        app->transports.open_replay = open_replay;
    }
    ~AlertReplay() override { testing::set_env("XDG_DATA_HOME", std::nullopt); }
    Expected<std::string> invoke(std::string_view name, std::string_view args = "") {
        return run(invoke_command(*app, &window, name, args));
    }
    FeedSenders& senders() { return relay.current().start.senders; }

    testing::TempHome home;
};

TEST_F(AlertReplay, ARecordedPrintFiresAgainInItsReplayMarkedAsReplay) {
    testing::LogCapture log;
    AlertRule big;
    big.id = "big";
    big.kind = AlertKind::large_print;
    big.value = 1000;
    big.cooldown = std::chrono::seconds(0);
    state->alerts.set_rules({big});

    ASSERT_TRUE(invoke("connect", R"({"symbol":"abat","depth":10})"));
    auto started = invoke("start_recording");
    ASSERT_TRUE(started) << started.error();
    const std::string file(emitter.named(event::recording_status).back().json().at("file").as_string());
    ASSERT_EQ(senders().trade.try_send(TradeRecord{"09:30:00", 10.0, 5000, "NSDQ"}), TrySend::sent);
    ASSERT_TRUE(run_until([&] { return emitter.count(event::alert) == 1; }));
    ASSERT_TRUE(invoke("stop_recording"));
    EXPECT_FALSE(emitter.named(event::alert)[0].json().at("replay").as_bool());

    auto opened = invoke("open_recording", json::serialize(json::object{{"file", file}}));
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(run_until([&] { return emitter.count(event::alert) == 2; }));
    const auto replayed = emitter.named(event::alert)[1].json().as_object();
    EXPECT_EQ(replayed.at("rule_id").as_string(), "big");
    EXPECT_TRUE(replayed.at("replay").as_bool());
    EXPECT_EQ(replayed.at("values").as_object().at("size").to_number<double>(), 5000);
    EXPECT_EQ(log.count("Alert big (replay) for ABAT: print of at least 1000 shares"), 1u) << log.all_text();
    EXPECT_EQ(log.count("Alert big for ABAT: print of at least 1000 shares"), 1u);
    run(stop_session(*app));
}

}  // namespace
}  // namespace ladderscope
