#include "app/window/core_commands.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "app/window/core_runtime.hpp"
#include "base/version.hpp"
#include "contract/app_state.hpp"
#include "support/core_fixture.hpp"

namespace ladderscope::window {
namespace {

using namespace std::chrono_literals;

std::thread::id core_thread_id(CoreRuntime& runtime) {
    std::promise<std::thread::id> id;
    boost::asio::post(runtime.executor(), [&] { id.set_value(std::this_thread::get_id()); });
    return id.get_future().get();
}

// A core on its own runtime thread, with the commands bound to it.
struct CoreCommandsTest : ::testing::Test {
    CoreRuntime runtime;
    testing::RecordingEmitter emitter;
    testing::FakeWindow window;
    InMemoryCredentialStore credentials;
    AppState state{runtime.executor(), InitialState{}};
    AppContext app{state, emitter, credentials, Transports{}, &window};
    CoreCommands commands{app};
};

TEST_F(CoreCommandsTest, RunEachCommandOnTheCoreThreadAndReplyWithItsOutcome) {
    const auto core_id = core_thread_id(runtime);

    struct Case {
        const char* name;
        const char* args;
        bool ok;
        std::string text;  // the result, or a part of the error
    };
    const Case cases[] = {
        {"get_version", "null", true, "\"" + std::string(APP_VERSION) + "\""},
        {"connect", R"({"symbol":"   ","depth":20})", false, "Symbol cannot be empty"},
        {"set_depth", R"({"depth":"deep"})", false, "depth"},
        {"no_such_command", "null", false, "no_such_command"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        std::promise<std::pair<std::thread::id, Expected<std::string>>> done;
        std::atomic<int> calls{0};
        commands.invoke(&window, tc.name, tc.args, [&](Expected<std::string> outcome) {
            ++calls;
            done.set_value({std::this_thread::get_id(), std::move(outcome)});
        });
        auto future = done.get_future();
        ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
        auto [thread, outcome] = future.get();
        EXPECT_EQ(thread, core_id);
        EXPECT_EQ(calls.load(), 1);
        ASSERT_EQ(outcome.has_value(), tc.ok) << (outcome ? outcome.value() : outcome.error());
        if (tc.ok)
            EXPECT_EQ(outcome.value(), tc.text);
        else
            EXPECT_NE(outcome.error().find(tc.text), std::string::npos) << outcome.error();
    }
    // The depth of the refused "connect" was not stored.
    EXPECT_EQ(state.depth, 10u);
    ASSERT_TRUE(runtime.stop(5s));
}

TEST_F(CoreCommandsTest, DisconnectActsOnTheMainWindowAndEmitsFromTheCore) {
    std::promise<Expected<std::string>> done;
    commands.invoke(&window, "disconnect", "null", [&](Expected<std::string> outcome) { done.set_value(std::move(outcome)); });
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    auto outcome = future.get();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome.value(), "null");
    ASSERT_TRUE(runtime.stop(5s));
    // Read after the runtime has ended: no race with the core's thread.
    EXPECT_EQ(emitter.count("connection-status"), 1u);
    ASSERT_EQ(window.titles.size(), 1u);
    EXPECT_EQ(window.titles[0], "orvaneL2 v" + std::string(APP_VERSION));
}

TEST(CoreRuntime, StopWaitsForABusyHandlerOnlyAsLongAsAllowed) {
    CoreRuntime runtime;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> started;
    boost::asio::post(runtime.executor(), [&, released] {
        started.set_value();
        released.wait();
    });
    ASSERT_EQ(started.get_future().wait_for(5s), std::future_status::ready);

    const auto begin = std::chrono::steady_clock::now();
    EXPECT_FALSE(runtime.stop(100ms));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);

    release.set_value();
    EXPECT_TRUE(runtime.stop(5s));
}

TEST(CoreRuntime, AHandlerThatThrowsDoesNotEndTheLoop) {
    CoreRuntime runtime;
    boost::asio::post(runtime.executor(), [] { throw std::runtime_error("boom"); });
    std::promise<void> ran;
    boost::asio::post(runtime.executor(), [&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(runtime.stop(5s));
}

}  // namespace
}  // namespace ladderscope::window
