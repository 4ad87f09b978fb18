#include "gateway/tws_notices.hpp"

#include <array>

namespace ladderscope::tws {
namespace {

// The texts are TWS's, as its message-code list gives them
// (https://interactivebrokers.github.io/tws-api/message_codes.html, now at
// IBKR Campus "TWS API Error Codes"); 309 as TWS sends it (reported in the
// docs of the rust ibapi crate, MarketDepthBuilder). TWS appends details to
// some (the farm's name after a colon, the venues of 2152), which the log
// keeps.
constexpr std::string_view kPermissions =
    "subscribe to the data in Client Portal (Settings > Market Data Subscriptions), then connect again";
constexpr std::array kCodes{
    NoticeCode{1100, NoticeKind::link_lost, "Connectivity between IB and Trader Workstation has been lost.",
               "TWS reconnects on its own; the book is stale until it does"},
    NoticeCode{1101, NoticeKind::link_restored_lost,
               "Connectivity between IB and Trader Workstation has been restored - data lost.",
               "press Connect to subscribe again"},
    NoticeCode{1102, NoticeKind::link_restored,
               "Connectivity between IB and Trader Workstation has been restored - data maintained.", ""},
    NoticeCode{2103, NoticeKind::farm_broken, "Market data farm connection is broken",
               "TWS reconnects to the farm on its own; the book is stale until it does"},
    NoticeCode{2104, NoticeKind::farm_ok, "Market data farm connection is OK", ""},
    NoticeCode{2108, NoticeKind::farm_idle,
               "Market data farm connection is inactive but should be available upon demand.", ""},
    NoticeCode{2119, NoticeKind::farm_idle, "Market data farm is connecting", ""},
    NoticeCode{2152, NoticeKind::depth_unavailable, "Need additional market data permissions - Depth",
               "some venues' deep book is missing: subscribe to it in Client Portal (Settings > Market Data "
               "Subscriptions)"},
    NoticeCode{10092, NoticeKind::depth_unavailable,
               "Deep market data is not supported for this combination of security type/exchange",
               "this contract has no deep book at IBKR"},
    NoticeCode{354, NoticeKind::not_subscribed, "Requested market data is not subscribed.", kPermissions},
    NoticeCode{10089, NoticeKind::not_subscribed, "Requested market data requires additional subscription for API.",
               kPermissions},
    NoticeCode{10090, NoticeKind::not_subscribed, "Part of requested market data is not subscribed.", kPermissions},
    NoticeCode{10167, NoticeKind::not_subscribed,
               "Requested market data is not subscribed. Displaying delayed market data.", kPermissions},
    NoticeCode{10168, NoticeKind::not_subscribed,
               "Requested market data is not subscribed. Delayed market data is not enabled.", kPermissions},
    NoticeCode{309, NoticeKind::depth_limit, "Max number (3) of market depth requests has been reached",
               "close another depth window in TWS or another viewer, then connect again"},
    NoticeCode{317, NoticeKind::book_reset,
               "Market depth data has been RESET. Please empty deep book contents before applying any new entries.",
               ""},
    NoticeCode{10197, NoticeKind::competing_session, "No market data during competing live session",
               "the account is logged in elsewhere (another TWS, IB Gateway or the mobile app): log out there"},
};

}  // namespace

const NoticeCode* find_notice_code(int code) noexcept {
    for (const NoticeCode& entry : kCodes) {
        if (entry.code == code) return &entry;
    }
    return nullptr;
}

bool stalls_data(NoticeKind kind) noexcept {
    return kind == NoticeKind::farm_broken || kind == NoticeKind::link_lost || kind == NoticeKind::competing_session;
}

bool resumes_data(NoticeKind kind) noexcept {
    return kind == NoticeKind::farm_ok || kind == NoticeKind::link_restored || kind == NoticeKind::link_restored_lost;
}

}  // namespace ladderscope::tws
