#pragma once
// What the gateway's notices mean for one feed session: which the trader
// sees (on the depth-status bar, with a hint), which stop or restart the
// data (the session's health: a market-data farm broken while the socket
// stays open turns the link stale), and which only go to the log. A state
// that flaps (a farm broken, OK, broken) is reported once per change, never
// once per message; a code the table does not know is logged once and never
// shown.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "contract/feed_health.hpp"
#include "gateway/tws_messages.hpp"
#include "gateway/tws_notices.hpp"

namespace ladderscope {

class GatewayNotices {
public:
    explicit GatewayNotices(std::shared_ptr<FeedHealth> health);

    struct Verdict {
        bool log = false;                   // the first of its code, or a change: worth a log line
        std::optional<std::string> status;  // the depth-status text to show now ("" takes the last one away)
        const tws::NoticeCode* known = nullptr;
    };
    // One error or notice the gateway sent, to a request or to the connection.
    Verdict note(const tws::ErrorMessage& e);
    // A new connection: what the last one said of farms and links is
    // forgotten (its own notices come again); the status to show, if any.
    std::optional<std::string> new_connection();

    // The text shown for a known notice: its code, TWS's text, the detail
    // TWS appended (a farm's name) and the hint.
    static std::string status_text(const tws::NoticeCode& notice, const std::string& detail);

private:
    Verdict stall(const tws::NoticeCode& notice, const std::string& detail);
    Verdict resume(const tws::NoticeCode& notice, const std::string& detail, bool first);
    Verdict show(const tws::NoticeCode& notice, const std::string& detail);
    bool stalled() const { return !broken_farms_.empty() || link_lost_ || competing_; }

    std::shared_ptr<FeedHealth> health_;
    std::set<int> seen_codes_;
    std::set<std::string> broken_farms_;
    bool link_lost_ = false;
    bool competing_ = false;
    std::string shown_;       // the status text on show, empty for none
    bool shown_stall_ = false;  // that text is a stall's
};

}  // namespace ladderscope
