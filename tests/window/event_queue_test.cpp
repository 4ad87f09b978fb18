/*
 * Drives an EventQueue through push and take_all and counts the wake-ups it asks for in between.
 * One test runs a pushing thread against a draining one; the others push and take on a single
 * thread, so each wake-up can be checked right after the push that caused it. The last tests cover
 * the policy that sorts event names into urgent and waiting ones and times the wake-up for those
 * that wait.
 */
#include "app/window/event_queue.hpp"
#include "app/window/event_policy.hpp"
#include "session/clock_grid.hpp"
#include "session/depth_forwarder.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ladderscope::window {
namespace {

// The window's side, played by a thread that drains whenever it is woken.
class Drainer {
public:
    // The capacity of a million is far above the 50,000 events pushed, so a slow drainer cannot
    // lose any to the limit.
    Drainer() : queue([this] { wake(); }, 1'000'000) {}

    // The flag stays set until the drainer clears it, so a wake-up that comes before the wait
    // begins is not lost.
    void wake() {
        std::lock_guard lock(mutex);
        ++wakes;
        woken = true;
        cv.notify_one();
    }

    // Drains until `total` events have arrived or the deadline passes.
    void drain_until(std::size_t total, std::chrono::seconds limit) {
        // Fixed once, so the limit covers the whole drain and not each wait.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (received.size() < total) {
            std::unique_lock lock(mutex);
            if (!cv.wait_until(lock, deadline, [this] { return woken; })) return;
            // Cleared before take_all: a push that lands after the batch was taken sets it again,
            // and clearing it later would wipe out that wake-up. The mutex is released first so
            // that wake() is not held up meanwhile.
            woken = false;
            lock.unlock();
            auto batch = queue.take_all();
            ++batches;
            for (auto& e : batch.events) received.push_back(std::move(e.payload_json));
        }
    }

    EventQueue queue;
    std::mutex mutex;
    std::condition_variable cv;
    bool woken = false;
    int wakes = 0;
    int batches = 0;
    std::vector<std::string> received;
};

TEST(EventQueue, KeepsEmitOrderAcrossThreadsAndWakesOncePerBatch) {
    constexpr std::size_t total = 50'000;
    Drainer drainer;
    std::thread core([&] {
        for (std::size_t i = 0; i < total; ++i) drainer.queue.push("depth-update", std::to_string(i));
    });
    drainer.drain_until(total, std::chrono::seconds(20));
    // After the join no other thread touches the counters, so wakes can be read below without the
    // mutex.
    core.join();

    ASSERT_EQ(drainer.received.size(), total);
    for (std::size_t i = 0; i < total; ++i) ASSERT_EQ(drainer.received[i], std::to_string(i)) << "at " << i;
    // Every wake-up led to one batch; a burst does not cost a wake-up per event.
    EXPECT_EQ(drainer.wakes, drainer.batches);
    EXPECT_LT(static_cast<std::size_t>(drainer.wakes), total);
}

TEST(EventQueue, AsksForANewWakeUpOnlyAfterTheBatchWasTaken) {
    int wakes = 0;
    EventQueue queue([&] { ++wakes; }, 100);
    queue.push("a", "1");
    queue.push("b", "2");
    EXPECT_EQ(wakes, 1);
    auto batch = queue.take_all();
    ASSERT_EQ(batch.events.size(), 2u);
    EXPECT_EQ(batch.events[0].name, "a");
    EXPECT_EQ(batch.events[1].name, "b");
    queue.push("c", "3");
    EXPECT_EQ(wakes, 2);
    EXPECT_TRUE(queue.take_all().events.size() == 1);
    EXPECT_TRUE(queue.take_all().events.empty());
}

TEST(EventQueue, DropsTheOldestBeyondCapacityAndCountsThem) {
    // With room for 3, pushing 0 to 4 loses 0 and 1, which leaves 2, 3 and 4 and a dropped count
    // of 2. Taking the batch also resets that count.
    EventQueue queue([] {}, 3);
    for (int i = 0; i < 5; ++i) queue.push("e", std::to_string(i));
    auto batch = queue.take_all();
    ASSERT_EQ(batch.events.size(), 3u);
    EXPECT_EQ(batch.events.front().payload_json, "2");
    EXPECT_EQ(batch.events.back().payload_json, "4");
    EXPECT_EQ(batch.dropped, 2u);
    EXPECT_EQ(queue.take_all().dropped, 0u);
}

TEST(EventQueue, AFailedWakeUpIsRetriedByTheNextPush) {
    int attempts = 0;
    EventQueue queue(
        [&] {
            // The failed attempt must not count as a pending wake-up, or the second push would
            // stay silent and both events would be stuck in the queue.
            if (++attempts == 1) throw std::runtime_error("main loop gone");
        },
        10);
    queue.push("a", "1");  // must not throw
    queue.push("b", "2");
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(queue.take_all().events.size(), 2u);
}

TEST(EventQueue, EventsThatCanWaitAskForALaterWakeUpAndRideWithTheNextUrgentOne) {
    int now = 0;
    int later = 0;
    EventQueue queue([&] { ++now; }, 100, [&] { ++later; }, [](std::string_view name) { return name == "depth"; });
    const auto names = [&] {
        std::vector<std::string> out;
        for (auto& e : queue.take_all().events) out.push_back(e.name);
        return out;
    };

    queue.push("trade", "1");
    queue.push("status", "2");
    EXPECT_EQ(later, 1) << "one later wake-up for the waiting events";
    EXPECT_EQ(now, 0);
    queue.push("depth", "3");
    queue.push("trade", "4");
    EXPECT_EQ(now, 1) << "the urgent event wakes at once";
    EXPECT_EQ(later, 1) << "and what follows it rides with it";
    EXPECT_EQ(names(), (std::vector<std::string>{"trade", "status", "depth", "trade"}));

    // After a batch was taken, the next waiting event asks again; the later
    // wake-up that finds the queue already taken just takes nothing.
    queue.push("trade", "5");
    EXPECT_EQ(later, 2);
    EXPECT_EQ(names(), (std::vector<std::string>{"trade"}));
    EXPECT_TRUE(names().empty());
    // With nothing waiting, an urgent event asks for the immediate wake-up alone.
    queue.push("depth", "6");
    EXPECT_EQ(now, 2);
    EXPECT_EQ(later, 2);
}

}  // namespace
}  // namespace ladderscope::window

namespace ladderscope::window {
namespace {

TEST(EventPolicy, OnlyTradesAndTheHealthReportWaitForTheNextTick) {
    for (const auto name : {"trade-update", "feed-health"}) EXPECT_FALSE(is_urgent_event(name)) << name;
    for (const auto name : {"depth-update", "connection-status", "company-info", "depth-status", "luld-update",
                            "luld-connection-status"}) {
        EXPECT_TRUE(is_urgent_event(name)) << name;
    }
}

TEST(EventPolicy, WaitingEventsGoJustAfterTheNextTick) {
    using namespace std::chrono_literals;
    // The expected waits are the time to the next tick plus 20 ms: 100 + 20 on a tick, 30 + 20
    // when 30 ms before it, 99 + 20 when 1 ms past it.
    const auto tick = next_on_grid(std::chrono::steady_clock::now(), kDepthTick);
    EXPECT_EQ(wait_after_next_tick(tick), 120ms) << "on a tick: the next one";
    EXPECT_EQ(wait_after_next_tick(tick - 30ms), 50ms);
    EXPECT_EQ(wait_after_next_tick(tick + 1ms), 119ms);
}

}  // namespace
}  // namespace ladderscope::window
