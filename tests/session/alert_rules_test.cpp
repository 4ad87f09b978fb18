// The alert rules through the real forwarders: scripted depth records,
// trades, LULD bands and health changes pushed into a session's channels on
// a made-up feed clock (rows are keyed by position: an insert at a
// position replaces its row), and the "alert" events that come out. Each rule
// fires once, is held by its cooldown when it would fire again, and fires
// again once the cooldown has passed; a disabled copy of it and a copy for
// another symbol stay silent throughout.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "contract/alert_records.hpp"
#include "session/feed_session.hpp"
#include "support/core_fixture.hpp"
#include "support/log_capture.hpp"

namespace ladderscope {
namespace {

using testing::CoreFixture;
using namespace std::chrono_literals;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;

DepthOperation bid(std::int32_t position, double price, std::int64_t size, DepthAction action = DepthAction::insert,
                   const char* mm = "ARCA") {
    return DepthOperation{mm, price, size, position, Side::bid, action};
}
DepthOperation ask(std::int32_t position, double price, std::int64_t size, DepthAction action = DepthAction::insert,
                   const char* mm = "EDGX") {
    return DepthOperation{mm, price, size, position, Side::ask, action};
}
DepthOperation gone(std::int32_t position, Side side) {
    return DepthOperation{"", 0.0, 0, position, side, DepthAction::remove};
}

enum class HealthChange { none, gap, reconnect, fail, up };

// One step, after the feed clock has moved on by `advance`.
struct Step {
    std::chrono::milliseconds advance{0};
    std::vector<DepthOperation> depth;
    std::optional<TradeRecord> trade;
    std::optional<LuldBand> band;
    HealthChange health = HealthChange::none;
    std::chrono::milliseconds idle{0};  // real time with nothing arriving (the stale rule)
};
Step book(std::vector<DepthOperation> ops, std::chrono::milliseconds advance = 0ms) {
    Step s;
    s.advance = advance;
    s.depth = std::move(ops);
    return s;
}
Step print(double price, std::int64_t size) {
    Step s;
    s.trade = TradeRecord{"12:00:00", price, size, "ARCA"};
    return s;
}
Step band(double up, double down) {
    Step s;
    s.band = LuldBand{up, down};
    return s;
}
Step health(HealthChange change) {
    Step s;
    s.health = change;
    return s;
}
Step idle(std::chrono::milliseconds for_) {
    Step s;
    s.idle = for_;
    return s;
}

AlertRule rule(AlertKind kind, double value) {
    AlertRule r;
    r.id = "r";
    r.symbol = "ABAT";
    r.kind = kind;
    r.value = value;
    return r;
}
AlertRule price_rule(PriceSource source, Crossing crossing, double value) {
    AlertRule r = rule(AlertKind::price, value);
    r.source = source;
    r.crossing = crossing;
    return r;
}
AlertRule print_rule(PrintUnit unit, PrintSide side, double value) {
    AlertRule r = rule(AlertKind::large_print, value);
    r.unit = unit;
    r.print_side = side;
    return r;
}
AlertRule feed_rule(FeedCondition condition, double value = 0) {
    AlertRule r = rule(AlertKind::feed, value);
    r.feed = condition;
    return r;
}
AlertRule pulled_rule(std::optional<Side> side, std::string maker, double value) {
    AlertRule r = rule(AlertKind::pulled, value);
    r.pulled_side = side;
    r.maker = std::move(maker);
    return r;
}

std::vector<DepthOperation> quotes() { return {bid(0, 10.00, 1000), ask(0, 10.20, 1000)}; }

struct Case {
    const char* name;
    AlertRule rule;
    std::vector<Step> fire;   // ends with the rule's first firing
    std::vector<Step> again;  // leaves the condition and meets it once more
    const char* value_name;   // one of the figures the alert carries
    double value;
};

class AlertRules : public CoreFixture {
protected:
    AlertRules() {
        app->clock = [this] { return now_; };
        state->luld_enabled = true;
    }

    FeedSenders& senders() { return relay.current().start.senders; }

    void wait_ticks(std::uint64_t count) {
        const auto target = state->depth_ticks + count;
        ASSERT_TRUE(run_until([&] { return state->depth_ticks >= target; }));
    }

    // Runs one step, then lets the depth tick and a health sample see it.
    void play(const Step& step) {
        now_ += step.advance;
        FeedHealth& h = *state->feed_health;
        const auto depth_target = h.depth_applied + step.depth.size();
        for (DepthOperation op : step.depth) ASSERT_EQ(senders().depth.try_send(op), TrySend::sent);
        ASSERT_TRUE(run_until([&] { return h.depth_applied >= depth_target; }));
        const auto other_target = h.other_applied + (step.trade ? 1 : 0) + (step.band ? 1 : 0);
        if (step.trade) {
            TradeRecord trade = *step.trade;
            ASSERT_EQ(senders().trade.try_send(trade), TrySend::sent);
        }
        if (step.band) {
            LuldBand b = *step.band;
            ASSERT_EQ(senders().luld.try_send(b), TrySend::sent);
        }
        ASSERT_TRUE(run_until([&] { return h.other_applied >= other_target; }));
        switch (step.health) {
            case HealthChange::none: break;
            case HealthChange::gap: h.note_gap(3); break;
            case HealthChange::reconnect: h.note_reconnect(); break;
            case HealthChange::fail:
                h.link = FeedLink::reconnecting;
                h.reason.kind = FeedFault::auth_refused;
                break;
            case HealthChange::up: h.note_up(); break;
        }
        if (step.idle > 0ms) (void)run_until([] { return false; }, step.idle);
        wait_ticks(3);  // 300 ms: at least one health sample of 200 ms
    }
    void play(const std::vector<Step>& steps) {
        for (const auto& s : steps) {
            play(s);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }

    std::vector<json::object> alerts() const {
        std::vector<json::object> out;
        for (const auto& e : emitter.named(event::alert)) out.push_back(e.json().as_object());
        return out;
    }

    Clock::time_point now_ = Clock::time_point{} + 1h;
};

TEST_F(AlertRules, EachConditionFiresOnceAndAgainAfterItsCooldown) {
    const Case cases[] = {
        {"last crosses above",
         price_rule(PriceSource::last, Crossing::above, 10.05),
         {print(10.00, 100), print(10.10, 100)},
         {print(10.00, 100), print(10.10, 100)},
         "price",
         10.10},
        {"bid crosses above",
         price_rule(PriceSource::bid, Crossing::above, 10.05),
         {book(quotes()), book({bid(1, 10.10, 500)})},
         {book({gone(1, Side::bid)}), book({bid(1, 10.10, 500)})},
         "bid",
         10.10},
        {"ask crosses below",
         price_rule(PriceSource::ask, Crossing::below, 10.05),
         {book(quotes()), book({ask(1, 10.02, 500)})},
         {book({gone(1, Side::ask)}), book({ask(1, 10.02, 500)})},
         "ask",
         10.02},
        {"a print of at least 5000 shares",
         print_rule(PrintUnit::shares, PrintSide::any, 5000),
         {print(10.00, 4999), print(10.00, 5000)},
         {print(10.00, 6000)},
         "size",
         5000},
        {"a print of at least $10000 at the bid",
         print_rule(PrintUnit::dollars, PrintSide::bid, 10000),
         {book(quotes()), print(10.20, 2000), print(10.00, 999), print(10.00, 1000)},
         {print(10.20, 2000), print(10.00, 1000)},
         "size",
         1000},
        {"book pressure beyond 1.3",
         rule(AlertKind::pressure, 1.3),
         {book(quotes()), book({bid(0, 10.00, 1020, DepthAction::update)}),
          book({bid(0, 10.00, 980, DepthAction::update)}), book({bid(0, 10.00, 1010, DepthAction::update)}),
          book({bid(0, 10.00, 10000, DepthAction::update)})},
         {book({bid(0, 10.00, 1000, DepthAction::update)}), book({bid(0, 10.00, 10000, DepthAction::update)})},
         "threshold",
         1.3},
        {"last within 2 % of a LULD limit",
         rule(AlertKind::luld, 2.0),
         {print(10.00, 100), band(11.0, 9.0), band(10.15, 9.0)},
         {band(11.0, 9.0), band(10.15, 9.0)},
         "limit_up",
         10.15},
        {"900 shares pulled at one bid price within 10 s, by two makers",
         pulled_rule(Side::bid, "", 800),
         {book({bid(0, 10.00, 500), bid(1, 10.00, 400, DepthAction::insert, "NSDQ")}),
          book({gone(0, Side::bid)}, 1000ms), book({}, 300ms), book({gone(1, Side::bid)}), book({}, 300ms)},
         {book({}, 11000ms), book({bid(0, 10.00, 900)}), book({gone(0, Side::bid)}, 1000ms), book({}, 300ms)},
         "pulled",
         900},
        {"a feed gap", feed_rule(FeedCondition::gap), {health(HealthChange::gap)}, {health(HealthChange::gap)}, "gaps", 1},
        {"a reconnect",
         feed_rule(FeedCondition::reconnect),
         {health(HealthChange::reconnect)},
         {health(HealthChange::reconnect)},
         "reconnects",
         1},
        {"the link failed",
         feed_rule(FeedCondition::failed),
         {health(HealthChange::fail)},
         {health(HealthChange::up), health(HealthChange::fail)},
         nullptr,
         0},
        {"stale for a second",
         feed_rule(FeedCondition::stale, 1),
         {idle(1200ms)},
         {book(quotes()), idle(1200ms)},
         "threshold",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emitter.clear();
        AlertRule off = c.rule;
        off.id = "off";
        off.enabled = false;
        AlertRule other = c.rule;
        other.id = "other";
        other.symbol = "XYZ";
        state->alerts.set_rules({});  // each case's rule "r" starts with no cooldown
        state->alerts.set_rules({c.rule, off, other});
        auto started = run(start_session(*app, "ABAT"));
        ASSERT_TRUE(started) << started.error();
        wait_ticks(3);  // the health reporter's first sample

        play(c.fire);
        if (HasFatalFailure()) return;
        auto fired = alerts();
        ASSERT_EQ(fired.size(), 1u);
        EXPECT_EQ(fired[0].at("rule_id").as_string(), "r");
        EXPECT_EQ(fired[0].at("symbol").as_string(), "ABAT");
        EXPECT_FALSE(fired[0].at("replay").as_bool());
        EXPECT_EQ(fired[0].at("text").as_string(), describe(c.rule));
        if (c.value_name) {
            EXPECT_NEAR(fired[0].at("values").as_object().at(c.value_name).to_number<double>(), c.value, 1e-9)
                << c.value_name;
        }

        play(c.again);  // within the cooldown
        if (HasFatalFailure()) return;
        EXPECT_EQ(alerts().size(), 1u) << "the cooldown lets a second firing through";

        now_ += DEFAULT_ALERT_COOLDOWN;
        play(c.again);
        if (HasFatalFailure()) return;
        fired = alerts();
        ASSERT_EQ(fired.size(), 2u) << "no second firing after the cooldown";
        EXPECT_EQ(fired[1].at("rule_id").as_string(), "r");

        run(stop_session(*app));
    }
}

TEST_F(AlertRules, EachFiringLogsOneInfoLine) {
    testing::LogCapture log;
    state->alerts.set_rules({print_rule(PrintUnit::shares, PrintSide::any, 100)});
    auto started = run(start_session(*app, "ABAT"));
    ASSERT_TRUE(started) << started.error();
    play(print(10.00, 200));
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(log.count("Alert r for ABAT: ABAT print of at least 100 shares"), 1u);
}

}  // namespace
}  // namespace ladderscope
