#pragma once
// The TWS notices (error messages that are no error of a request) that a
// trader has to see, by code: what each means for the feed and the hint the
// page shows beside it. Every other code is only logged.
#include <cstdint>
#include <string_view>

namespace ladderscope::tws {

enum class NoticeKind : std::uint8_t {
    farm_broken,         // a market-data farm is down: no data until TWS reconnects to it
    farm_ok,             // a market-data farm is (back) up
    farm_idle,           // a farm is inactive or connecting: data comes on demand
    link_lost,           // TWS lost its connection to IBKR
    link_restored,       // TWS is back; the subscriptions held
    link_restored_lost,  // TWS is back, but the subscriptions were dropped
    competing_session,   // another session of the account has the market data
    depth_unavailable,   // no deep book for this contract or these permissions
    depth_limit,         // too many depth requests open
    not_subscribed,      // no market-data subscription for the contract
    book_reset,          // the deep book was reset: empty it before new rows
};

struct NoticeCode {
    int code = 0;
    NoticeKind kind = NoticeKind::farm_ok;
    std::string_view text;  // TWS's documented text
    std::string_view hint;  // what the trader can do; empty: nothing to do
};

// The entry for `code`, or none.
const NoticeCode* find_notice_code(int code) noexcept;

// Whether a notice of this kind means the data has stopped (the link turns
// stale), restarts it, or neither.
bool stalls_data(NoticeKind kind) noexcept;
bool resumes_data(NoticeKind kind) noexcept;

}  // namespace ladderscope::tws
