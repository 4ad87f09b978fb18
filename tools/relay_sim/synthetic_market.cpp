#include "tools/relay_sim/synthetic_market.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>

#include <fmt/format.h>

namespace ladderscope::relay_sim {
namespace {

// Where trades away from every venue's book are reported.
constexpr const char* kOffExchange = "FINRA";

constexpr std::array kIndustries{"Technology", "Financial", "Consumer, Cyclical", "Industrial", "Energy",
                                 "Communications"};

std::string clock_text() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    return fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
}

}  // namespace

SyntheticMarket::SyntheticMarket(std::string symbol, const MarketOptions& options, std::uint64_t seed)
    : symbol_(std::move(symbol)), venues_(options.venues), rng_(seed) {
    if (venues_.empty()) venues_.push_back("NSDQ");
    // A stable price per symbol, so that a reconnect finds a familiar market.
    const auto h = std::hash<std::string>{}(symbol_);
    mid_ = 2000 + static_cast<std::int64_t>(h % 28000);
    reference_ = mid_;
    const std::size_t rows = venues_.size() * static_cast<std::size_t>(std::max(1, options.rows_per_venue));
    bids_.resize(rows);
    asks_.resize(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        const auto level = static_cast<std::int64_t>(i / venues_.size());
        const auto& venue = venues_[i % venues_.size()];
        bids_[i] = {venue, mid_ - 1 - level * 2 - static_cast<std::int64_t>(rng_() % 2), random_size(), true};
        asks_[i] = {venue, mid_ + 1 + level * 2 + static_cast<std::int64_t>(rng_() % 2), random_size(), true};
    }
}

l2::ContractInfo SyntheticMarket::contract_info() const {
    const auto h = std::hash<std::string>{}(symbol_);
    return {symbol_, symbol_ + " Synthetic Holdings Inc", kIndustries[h % kIndustries.size()], "Simulated"};
}

l2::Snapshot SyntheticMarket::snapshot() const {
    l2::Snapshot s{symbol_, {}, {}};
    for (std::size_t i = 0; i < bids_.size(); ++i) {
        if (bids_[i].live)
            s.bids.push_back({static_cast<std::int32_t>(i), "bid", bids_[i].price / 100.0, bids_[i].size,
                              bids_[i].venue});
    }
    for (std::size_t i = 0; i < asks_.size(); ++i) {
        if (asks_[i].live)
            s.asks.push_back({static_cast<std::int32_t>(i), "ask", asks_[i].price / 100.0, asks_[i].size,
                              asks_[i].venue});
    }
    return s;
}

l2::Luld SyntheticMarket::luld_band() const {
    const double ref = static_cast<double>(reference_) / 100.0;
    return {symbol_, std::round(ref * 105.0) / 100.0, std::round(ref * 95.0) / 100.0, std::nullopt};
}

l2::DepthStatus SyntheticMarket::status_notice(std::string text) const { return {symbol_, std::move(text)}; }

std::int64_t SyntheticMarket::random_size() { return 100 * static_cast<std::int64_t>(1 + rng_() % 20); }

std::int64_t SyntheticMarket::bid_price_near_top() { return mid_ - 1 - static_cast<std::int64_t>(rng_() % 8); }

std::int64_t SyntheticMarket::ask_price_near_top() { return mid_ + 1 + static_cast<std::int64_t>(rng_() % 8); }

l2::Depth SyntheticMarket::depth(const Row& row, std::int32_t position, bool bid, std::int32_t operation) const {
    return {symbol_, position, operation, bid ? "bid" : "ask", row.price / 100.0, row.size, row.venue};
}

std::int64_t SyntheticMarket::best(bool bid) const {
    const auto& rows = bid ? bids_ : asks_;
    std::int64_t best = bid ? mid_ - 1 : mid_ + 1;
    bool found = false;
    for (const auto& r : rows) {
        if (!r.live) continue;
        if (!found || (bid ? r.price > best : r.price < best)) best = r.price;
        found = true;
    }
    return best;
}

void SyntheticMarket::step(std::vector<L2Message>& out) {
    ++steps_;
    const auto roll = rng_() % 1000;
    if (roll < 40) {
        move_price(out);
    } else if (roll < 90) {
        trade(out);
    } else {
        change_row(out);
    }
    if (steps_ % 5000 == 0) {
        out.push_back(status_notice(fmt::format("{} book resynchronised", venues_[rng_() % venues_.size()])));
    }
}

void SyntheticMarket::move_price(std::vector<L2Message>& out) {
    const bool up = rng_() % 2 == 0;
    mid_ = std::max<std::int64_t>(100, mid_ + (up ? 1 : -1));
    // Rows the move would cross go back behind the new mid.
    for (std::size_t i = 0; i < bids_.size(); ++i) {
        auto& r = bids_[i];
        if (r.live && r.price >= mid_) {
            r.price = bid_price_near_top();
            out.push_back(depth(r, static_cast<std::int32_t>(i), true, 1));
        }
    }
    for (std::size_t i = 0; i < asks_.size(); ++i) {
        auto& r = asks_[i];
        if (r.live && r.price <= mid_) {
            r.price = ask_price_near_top();
            out.push_back(depth(r, static_cast<std::int32_t>(i), false, 1));
        }
    }
    // A move of more than half the band re-centres it, as the real bands do.
    const auto drift = std::abs(mid_ - reference_);
    if (drift * 40 > reference_) {
        reference_ = mid_;
        out.push_back(luld_band());
    }
}

void SyntheticMarket::trade(std::vector<L2Message>& out) {
    const bool at_ask = rng_() % 2 == 0;
    const bool bid = !at_ask;  // the side whose liquidity the trade takes
    auto& rows = bid ? bids_ : asks_;
    const std::int64_t price = best(bid);
    std::int64_t size = 100 * static_cast<std::int64_t>(1 + rng_() % 10);

    // Mostly the trade fills one venue's row at the best price; now and then
    // it prints off-exchange, where no venue shows that price.
    std::size_t resting = 0;
    for (const auto& r : rows) resting += r.live && r.price == price ? 1 : 0;
    const bool off_exchange = resting == 0 || rng_() % 8 == 0;
    std::size_t filled = rows.size();
    if (!off_exchange) {
        auto pick = rng_() % resting;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (!rows[i].live || rows[i].price != price) continue;
            if (pick-- == 0) {
                filled = i;
                break;
            }
        }
        size = std::min(size, rows[filled].size);
    }

    const double shown = static_cast<double>(price) / 100.0;
    volume_ += static_cast<double>(size);
    notional_ += shown * static_cast<double>(size);
    out.push_back(l2::Trade{symbol_, clock_text(), shown, size, off_exchange ? kOffExchange : rows[filled].venue});
    if (!off_exchange) {
        // The filled row shrinks by the trade at once, or goes when it is all taken.
        auto& r = rows[filled];
        r.size -= size;
        if (r.size <= 0) r.live = false;
        out.push_back(depth(r, static_cast<std::int32_t>(filled), bid, r.live ? 1 : 2));
    }
    out.push_back(l2::RtVolume{symbol_, volume_, notional_ / volume_});
}

void SyntheticMarket::change_row(std::vector<L2Message>& out) {
    const bool bid = rng_() % 2 == 0;
    auto& rows = bid ? bids_ : asks_;
    const auto index = rng_() % rows.size();
    auto& r = rows[index];
    const auto position = static_cast<std::int32_t>(index);
    if (!r.live) {
        r.price = bid ? bid_price_near_top() : ask_price_near_top();
        r.size = random_size();
        r.live = true;
        out.push_back(depth(r, position, bid, 0));
        return;
    }
    const auto what = rng_() % 10;
    if (what < 6) {
        r.size = random_size();
        out.push_back(depth(r, position, bid, 1));
    } else if (what < 8) {
        r.price = bid ? bid_price_near_top() : ask_price_near_top();
        out.push_back(depth(r, position, bid, 1));
    } else {
        r.live = false;
        out.push_back(depth(r, position, bid, 2));
    }
}

}  // namespace ladderscope::relay_sim
