#pragma once
// A random-walk Level II market for one symbol across a handful of venues and
// market makers: the messages a relay would send, without any transport.
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "relay/l2_message.hpp"

namespace ladderscope::relay_sim {

struct MarketOptions {
    double messages_per_second = 200.0;
    bool flood = false;  // as fast as the connection takes them (benchmarks)
    std::vector<std::string> venues{"NSDQ", "ARCA", "EDGX", "BATS", "IEX", "MEMX", "GSCO", "CDEL"};
    int rows_per_venue = 2;  // book rows per venue and side
    std::chrono::milliseconds ping_interval{15000};
    std::uint64_t seed = 0;  // 0: a different market every run
};

class SyntheticMarket {
public:
    SyntheticMarket(std::string symbol, const MarketOptions& options, std::uint64_t seed);

    l2::ContractInfo contract_info() const;
    // Every live row of both sides.
    l2::Snapshot snapshot() const;
    // The band around the current reference price (5 % each way).
    l2::Luld luld_band() const;
    l2::DepthStatus status_notice(std::string text) const;

    // Advances the market by one change and appends its messages: mostly one
    // depth operation (a new row, a new size or price, a cancel); sometimes a
    // price move (several updates), a trade followed by the session volume,
    // a new LULD band or a depth notice. A trade mostly fills a venue's row
    // at the best bid or ask: the trade on that venue, then the row shrinking
    // by its size (or deleted when all of it is taken); some print
    // off-exchange ("FINRA") and leave the book alone.
    void step(std::vector<L2Message>& out);

    double mid_price() const { return static_cast<double>(mid_) / 100.0; }

private:
    struct Row {
        std::string venue;
        std::int64_t price = 0;  // cents
        std::int64_t size = 0;
        bool live = false;
    };

    std::int64_t random_size();
    std::int64_t bid_price_near_top();
    std::int64_t ask_price_near_top();
    void move_price(std::vector<L2Message>& out);
    void trade(std::vector<L2Message>& out);
    void change_row(std::vector<L2Message>& out);
    l2::Depth depth(const Row& row, std::int32_t position, bool bid, std::int32_t operation) const;
    std::int64_t best(bool bid) const;

    std::string symbol_;
    std::vector<std::string> venues_;
    std::mt19937_64 rng_;
    std::int64_t mid_ = 0;        // cents
    std::int64_t reference_ = 0;  // LULD reference price, cents
    std::vector<Row> bids_;
    std::vector<Row> asks_;
    double volume_ = 0.0;
    double notional_ = 0.0;
    std::uint64_t steps_ = 0;
};

}  // namespace ladderscope::relay_sim
