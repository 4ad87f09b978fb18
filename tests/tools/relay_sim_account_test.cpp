// The relay simulator's account of what it sent, against the headless core
// over the real WebSocket client: the messages it counts are those the
// client received, the book it keeps at a pause is the client's, the
// account reads back as JSON, and a flood can be switched on and off while
// clients stream.
#include <map>
#include <utility>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "relay/relay_transports.hpp"
#include "support/core_fixture.hpp"
#include "support/sim_script.hpp"
#include "tools/relay_sim/relay_sim.hpp"
#include "tools/relay_sim/stats_file.hpp"

namespace ladderscope {
namespace {

namespace sim = relay_sim;
using namespace std::chrono_literals;

using Levels = std::map<std::int64_t, std::int64_t>;  // price in 1/10000 -> total size

Levels levels_of(const std::vector<SnapshotEntry>& rows) {
    Levels out;
    for (const auto& r : rows) out[level_key(r.price)] += r.size;
    return out;
}

Levels levels_of(const OrderBook& book, Side side) {
    Levels out;
    for (const auto& l : book.aggregate_side(side, 1000)) out[level_key(l.price)] = l.total_size;
    return out;
}

class RelaySimAccount : public testing::CoreFixture {
protected:
    explicit RelaySimAccount(double rate = 2000.0) : relay_sim(config(rate)) {
        relay_sim.start();
        app->transports = relay_transports();
        state->settings.protocol = "ws";
        state->settings.remote = relay_sim.url();
    }
    ~RelaySimAccount() override {
        run(commands::disconnect(*app));
        run_until([&] { return testing::all_connections_ended(relay_sim); }, 500ms);
        relay_sim.stop();
    }
    static sim::RelaySimConfig config(double rate) {
        sim::RelaySimConfig c;
        c.market.messages_per_second = rate;
        c.market.seed = 99;
        return c;
    }
    void connect() {
        auto started = run(commands::connect(*app, ConnectArgs{"ACCT", 10}));
        ASSERT_TRUE(started) << started.error();
    }
    std::uint64_t received() const { return state->feed_health ? state->feed_health->received : 0; }

    // Pauses the market and waits until the client has every message sent.
    sim::ConnectionRecord pause_and_drain() {
        relay_sim.set_market_flow(sim::MarketFlow::paused);
        EXPECT_TRUE(relay_sim.wait_for([](const auto& records) {
            return !records.empty() && records.back().market_paused && records.back().book.has_value();
        }, 5000ms));
        const auto record = relay_sim.connections().back();
        EXPECT_TRUE(run_until([&] { return received() == record.messages_sent; }, 5000ms))
            << "client " << received() << ", relay " << record.messages_sent;
        run_until([] { return false; }, 300ms);  // the forwarders take what is queued
        return record;
    }

    sim::RelaySim relay_sim;
};

TEST_F(RelaySimAccount, CountsWhatTheClientReceivedAndKeepsItsBook) {
    connect();
    ASSERT_TRUE(run_until([&] { return received() >= 500; }, 5000ms));
    const auto record = pause_and_drain();
    ASSERT_TRUE(record.book);
    EXPECT_EQ(received(), record.messages_sent);
    EXPECT_EQ(levels_of(state->book, Side::bid), levels_of(record.book->bids));
    EXPECT_EQ(levels_of(state->book, Side::ask), levels_of(record.book->asks));

    const auto stats = boost::json::parse(sim::stats_json(relay_sim.connections())).as_object();
    const auto& first = stats.at("connections").as_array().at(0).as_object();
    EXPECT_EQ(first.at("messages_sent").to_number<std::uint64_t>(), record.messages_sent);
    EXPECT_EQ(first.at("depth_ops_sent").to_number<std::uint64_t>(), record.depth_ops_sent);
    EXPECT_TRUE(first.at("market_paused").as_bool());
    // The symbol tells one client's connections from another's.
    EXPECT_EQ(first.at("symbols"), boost::json::array{"ACCT"});
    const auto& bids = first.at("book").at("bids").as_array();
    ASSERT_EQ(bids.size(), record.book->bids.size());
    const auto& row = bids.at(0).as_array();  // [position, price, size, venue]
    EXPECT_EQ(row.at(0).to_number<std::int32_t>(), record.book->bids[0].position);
    EXPECT_EQ(row.at(1).to_number<double>(), record.book->bids[0].price);
    EXPECT_EQ(row.at(3).as_string(), record.book->bids[0].exchange);
}

class RelaySimFlood : public RelaySimAccount {
protected:
    RelaySimFlood() : RelaySimAccount(0.0) {}
};

TEST_F(RelaySimFlood, AFloodStartsAndEndsWhileTheClientStreams) {
    connect();
    // A rate of 0 sends the opening messages only.
    ASSERT_TRUE(run_until([&] { return received() >= 3; }, 5000ms));
    run_until([] { return false; }, 200ms);
    EXPECT_LT(received(), 10u);
    relay_sim.set_market_flow(sim::MarketFlow::flooding);
    EXPECT_TRUE(run_until([&] { return received() >= 20'000; }, 10'000ms));
    const auto record = pause_and_drain();
    EXPECT_EQ(received(), record.messages_sent);
    ASSERT_TRUE(record.book);
    EXPECT_EQ(levels_of(state->book, Side::bid), levels_of(record.book->bids));
    EXPECT_EQ(levels_of(state->book, Side::ask), levels_of(record.book->asks));
}

}  // namespace
}  // namespace ladderscope
