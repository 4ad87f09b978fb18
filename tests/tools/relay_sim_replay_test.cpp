// The relay simulator replaying a recording: what it makes of the records
// (the first keyframe as a snapshot, the feed records in order, the rest
// left out), and the checked-in fixture replayed into the headless core over
// the real WebSocket and QUIC clients, whose book must end as the
// recording's does, with every trade in order.
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "book/order_book.hpp"
#include "record/recording_reader.hpp"
#include "record/recording_writer.hpp"
#include "relay/relay_transports.hpp"
#include "support/core_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/sim_script.hpp"
#include "support/test_ca.hpp"
#include "tools/relay_sim/recorded_market.hpp"
#include "tools/relay_sim/relay_sim.hpp"
#include "tools/relay_sim/stats_file.hpp"

namespace ladderscope {
namespace {

namespace sim = relay_sim;
using namespace std::chrono_literals;

const std::filesystem::path kFixture = std::filesystem::path(LADDERSCOPE_FIXTURES_DIR) / "replay-fixture.lsrec";

std::filesystem::path temp_file(const std::string& name) {
    return std::filesystem::temp_directory_path() /
           (name + "-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
}

// ---- What a recording becomes ----

TEST(RecordedMarket, FirstKeyframeIsTheSnapshotThenTheFeedRecordsInOrder) {
    const auto path = temp_file("replay-shape.lsrec");
    {
        RecordingHeader header;
        header.symbol = "GW";
        header.protocol = "quic-tunnel";
        RecordingWriter writer(path, header);
        Keyframe start;
        start.t_ns = 5;
        start.bids = {{"NSDQ", 10.0, 300, 0}, {"ARCA", 9.99, 100, 1}};
        start.asks = {{"EDGX", 10.02, 200, 0}};
        start.company = CompanyMessage{};  // a keyframe's state is not sent beyond its rows
        ASSERT_TRUE(writer.push(start));
        ASSERT_TRUE(writer.push(RecordedDepth{10, {"IEX", 9.98, 500, 2, Side::bid, DepthAction::insert}}));
        ASSERT_TRUE(writer.push(RecordedHealth{11, HealthChange::gap, 3, FeedLink::up}));
        ASSERT_TRUE(writer.push(RecordedTrade{12, {"09:30:01", 10.02, 200, "EDGX"}}));
        ASSERT_TRUE(writer.push(RecordedDepth{13, {"EDGX", 10.02, 0, 0, Side::ask, DepthAction::remove}}));
        ASSERT_TRUE(writer.push(RecordedVolume{14, {1200.0, 10.01}}));
        Keyframe later = start;
        later.t_ns = 15;
        ASSERT_TRUE(writer.push(later));
        ASSERT_TRUE(writer.push(RecordedCompany{16, std::nullopt}));  // "no details found"
        ASSERT_TRUE(writer.push(RecordedCompany{17, CompanyInfo{"Gateway Co", "Industrial", "Tools"}}));
        ASSERT_TRUE(writer.push(RecordedDepthStatus{18, "depth resumed"}));
        ASSERT_TRUE(writer.push(RecordedLuld{19, {11.0, 9.0}}));
        ASSERT_TRUE(writer.push(RecordedDepth{20, {"ARCA", 9.97, 150, 1, Side::bid, DepthAction::update}}));
        ASSERT_TRUE(writer.close());
    }
    auto market = sim::load_recorded_market(path);
    std::filesystem::remove(path);
    ASSERT_TRUE(market) << market.error();
    EXPECT_EQ(market->symbol, "GW");
    EXPECT_EQ(market->protocol, "quic-tunnel");

    std::vector<std::pair<std::int64_t, L2Message>> got;
    for (const auto& m : market->messages) got.emplace_back(m.t_ns, m.message);
    const std::vector<std::pair<std::int64_t, L2Message>> expected{
        {5, l2::Snapshot{"GW", {{0, "bid", 10.0, 300, "NSDQ"}, {1, "bid", 9.99, 100, "ARCA"}},
                         {{0, "ask", 10.02, 200, "EDGX"}}}},
        {10, l2::Depth{"GW", 2, 0, "bid", 9.98, 500, "IEX"}},
        {12, l2::Trade{"GW", "09:30:01", 10.02, 200, "EDGX"}},
        {13, l2::Depth{"GW", 0, 2, "ask", 10.02, 0, "EDGX"}},
        {14, l2::RtVolume{"GW", 1200.0, 10.01}},
        {17, l2::ContractInfo{"GW", "Gateway Co", "Industrial", "Tools"}},
        {18, l2::DepthStatus{"GW", "depth resumed"}},
        {19, l2::Luld{"GW", 11.0, 9.0, std::nullopt}},
        {20, l2::Depth{"GW", 1, 1, "bid", 9.97, 150, "ARCA"}},
    };
    EXPECT_EQ(got, expected);
    EXPECT_EQ(market->depth_operations, 6u);  // three snapshot rows, three depth records
    EXPECT_EQ(market->records_skipped, 2u);   // the health record and the later keyframe
    EXPECT_EQ(market->companies_without_details, 1u);
    EXPECT_EQ(market->first_t_ns, 5);
    EXPECT_EQ(market->last_t_ns, 20);
    // The book the replay leaves a client with.
    EXPECT_EQ(market->final_book.bids, (std::vector<SnapshotEntry>{{0, "bid", 10.0, 300, "NSDQ"},
                                                                   {1, "bid", 9.97, 150, "ARCA"},
                                                                   {2, "bid", 9.98, 500, "IEX"}}));
    EXPECT_TRUE(market->final_book.asks.empty());
}

TEST(RecordedMarket, WhatIsNotARecordingIsAnErrorThatNamesTheFile) {
    const auto not_recording = temp_file("replay-text.lsrec");
    {
        std::FILE* f = std::fopen(not_recording.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("symbol,price\nABAT,1.5\n", f);
        std::fclose(f);
    }
    const auto missing = temp_file("replay-missing.lsrec");
    for (const auto& path : {not_recording, missing, std::filesystem::temp_directory_path()}) {
        const auto market = sim::load_recorded_market(path);
        ASSERT_FALSE(market) << path;
        EXPECT_NE(market.error().find(path.string()), std::string::npos) << market.error();
    }
    EXPECT_NE(sim::load_recorded_market(missing).error().find("no such file"), std::string::npos);
    EXPECT_NE(sim::load_recorded_market(not_recording).error().find("not a recording"), std::string::npos);
    std::filesystem::remove(not_recording);
}

// ---- The fixture through the real clients ----

// What the fixture holds, read straight with the reader: the book its depth
// records build from its first keyframe on, and its trades in order.
struct FixtureTruth {
    OrderBook book;
    std::uint64_t depth_operations = 0;
    std::vector<std::string> trades;  // as the page's "trade-update" payloads
};

FixtureTruth read_fixture() {
    FixtureTruth truth;
    auto reader = RecordingReader::open(kFixture);
    if (!reader) throw std::runtime_error(reader.error());
    bool keyframe_seen = false;
    auto cursor = reader->records();
    while (const Record* r = cursor.next()) {
        if (const auto* k = std::get_if<Keyframe>(r); k && !keyframe_seen) {
            keyframe_seen = true;
            for (const auto& row : k->bids)
                truth.book.apply_operation({row.market_maker, row.price, row.size, row.position, Side::bid});
            for (const auto& row : k->asks)
                truth.book.apply_operation({row.market_maker, row.price, row.size, row.position, Side::ask});
            truth.depth_operations += k->bids.size() + k->asks.size();
        } else if (const auto* d = std::get_if<RecordedDepth>(r)) {
            truth.book.apply_operation(d->operation);
            ++truth.depth_operations;
        } else if (const auto* t = std::get_if<RecordedTrade>(r)) {
            truth.trades.push_back(to_json(TradeUpdatePayload{t->trade.time, t->trade.price, t->trade.size,
                                                              t->trade.exchange}));
        }
    }
    if (!reader->warnings().empty()) throw std::runtime_error("the fixture reads with warnings");
    return truth;
}

struct ReplayRoad {
    const char* name;
    const char* protocol;
    sim::ReplayPace pace;
};

void PrintTo(const ReplayRoad& road, std::ostream* out) { *out << road.name; }

class FixtureReplay : public testing::CoreFixture, public ::testing::WithParamInterface<ReplayRoad> {
protected:
    FixtureReplay() {
        testing::trust_test_ca();
        app->transports = relay_transports();
    }
    ~FixtureReplay() override {
        run(commands::disconnect(*app));
        if (!relay_sim) return;
        run_until([&] { return testing::all_connections_ended(*relay_sim); }, 500ms);
        relay_sim->stop();
    }

    testing::LogCapture logs;
    std::unique_ptr<sim::RelaySim> relay_sim;
};

TEST_P(FixtureReplay, TheClientEndsWithTheRecordingsBookAndEveryTradeInOrder) {
    const auto road = GetParam();
    const auto truth = read_fixture();
    ASSERT_GT(truth.depth_operations, 1000u);
    ASSERT_GT(truth.trades.size(), 50u);

    auto market = sim::load_recorded_market(kFixture);
    ASSERT_TRUE(market) << market.error();
    ASSERT_EQ(market->depth_operations, truth.depth_operations);
    // The recording starts with the session: its first keyframe's book is
    // empty, so the snapshot is small enough for a datagram and nothing can
    // overtake it over QUIC (a snapshot too large for one goes on a stream,
    // which the datagrams after it may pass).
    const auto* start = std::get_if<l2::Snapshot>(&market->messages.front().message);
    ASSERT_NE(start, nullptr);
    ASSERT_TRUE(start->bids.empty() && start->asks.empty());
    const std::uint64_t truth_messages = market->messages.size();
    const std::int64_t truth_duration_ms = (market->last_t_ns - market->first_t_ns) / 1'000'000;
    ASSERT_GT(truth_duration_ms, 3000);
    sim::RelaySimConfig c;
    c.replay = std::make_shared<const sim::RecordedMarket>(std::move(*market));
    c.replay_pace = road.pace;
    const bool quic = std::string(road.protocol) == "quic";
    if (quic) {
        const auto& pki = testing::test_pki();
        c.tls = sim::TlsIdentity{pki.server_cert_pem, pki.server_key_pem};
        c.quic = sim::QuicEndpointConfig{0, 0.0};
    }
    relay_sim = std::make_unique<sim::RelaySim>(std::move(c));
    relay_sim->start();
    state->settings.protocol = road.protocol;
    if (quic) state->settings.quic_url = relay_sim->quic_url();
    else state->settings.remote = relay_sim->url();
    state->luld_enabled = true;

    // Another symbol than the recording's: the replay serves whoever subscribes.
    auto started = run(commands::connect(*app, ConnectArgs{"OTHER", 10}));
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(run_until([&] {
        const auto records = relay_sim->connections();
        return !records.empty() && records.back().replay_ended &&
               state->book.update_count() >= truth.depth_operations &&
               emitter.count(event::trade_update) >= truth.trades.size();
    }, 20s)) << "applied " << state->book.update_count() << " of " << truth.depth_operations << "\n"
             << logs.all_text();
    run_until([] { return false; }, 200ms);  // nothing more comes

    EXPECT_EQ(state->book.update_count(), truth.depth_operations);
    for (const auto side : {Side::bid, Side::ask}) {
        EXPECT_EQ(state->book.rows_by_position(side), truth.book.rows_by_position(side));
    }
    std::vector<std::string> trades;
    for (const auto& e : emitter.named(event::trade_update)) trades.push_back(e.payload);
    EXPECT_EQ(trades, truth.trades);
    EXPECT_GE(emitter.count(event::luld_update), 1u);
    EXPECT_EQ(logs.count_fragment("seq gap"), 0u) << logs.all_text();

    // The account: the replay reached its end, and its book is the client's.
    const auto record = relay_sim->connections().back();
    EXPECT_FALSE(record.ended);  // the connection stays open, quiet
    EXPECT_EQ(record.depth_ops_sent, truth.depth_operations);
    ASSERT_TRUE(record.book);
    const auto stats = boost::json::parse(sim::stats_json(relay_sim->connections())).as_object();
    const auto& replay = stats.at("connections").as_array().back().at("replay").as_object();
    EXPECT_TRUE(replay.at("ended").as_bool());
    EXPECT_EQ(replay.at("messages_sent").to_number<std::uint64_t>(), truth_messages);
    EXPECT_EQ(replay.at("position_ms").to_number<std::int64_t>(), truth_duration_ms);
}

INSTANTIATE_TEST_SUITE_P(Roads, FixtureReplay,
                         ::testing::Values(ReplayRoad{"WebSocketFlat", "ws", sim::ReplayPace::flat},
                                           ReplayRoad{"QuicRecordedPace", "quic", sim::ReplayPace::recorded}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ladderscope
