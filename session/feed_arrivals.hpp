#pragma once
// The arrivals of one feed session. Every record that enters one of the
// session's six channels is stamped there, as the transport hands it over:
// with the time of the batch it came in (the clock is read once per batch,
// that is once per pass of the core's loop through the transport, never per
// record of it) and with its number in the session's arrival order. The
// recorder, if any, is handed each record at that moment, so that a
// recording holds the records in arrival order with their arrival times,
// whichever forwarder takes them and whenever it does.
//
// The depth and trade forwarders also take their records in arrival order
// relative to each other: a trade is taken only once every depth operation
// that arrived before it has been applied, and a depth operation is applied
// only once every trade that arrived before it has been taken. So a print
// meets the book as it stood when the print arrived.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>

#include "async/arrival_stamp.hpp"
#include "contract/feed_clock.hpp"
#include "contract/feed_records.hpp"

namespace ladderscope {

struct AppState;
class FeedRecorder;

enum class FeedKind : std::uint8_t { depth, trade, volume, company, depth_status, luld };

class FeedArrivals : public std::enable_shared_from_this<FeedArrivals> {
public:
    FeedArrivals(boost::asio::any_io_executor executor, FeedClock clock);

    // The stamp of a record of `kind` entering its channel now.
    ArrivalStamp stamp(FeedKind kind);

    // Has the channels of `receivers` stamp what enters them, and hand it to
    // `state.recorder` while one is set. From the core's thread, before the
    // forwarders start.
    void attach(FeedReceivers& receivers, AppState& state);

    // ---- The order between depth and trades ----

    // Whether the depth operation or trade stamped `s` may be taken now.
    bool depth_may_go(const ArrivalStamp& s) const noexcept {
        return trades_gone_ || trades_taken_ >= s.paired_before;
    }
    bool trade_may_go(const ArrivalStamp& s) const noexcept {
        return depth_gone_ || depth_applied_ >= s.paired_before;
    }
    // A depth operation was applied, a trade taken (each stamped `s`). A
    // forwarder that may not go yet lets the loop run (the other is due to:
    // its channel holds what comes first) and looks again.
    void depth_applied(const ArrivalStamp& s) noexcept {
        if (s.number != 0) ++depth_applied_;
    }
    void trade_taken(const ArrivalStamp& s) noexcept {
        if (s.number != 0) ++trades_taken_;
    }
    // A forwarder ended: the other no longer waits for it.
    void depth_gone() noexcept { depth_gone_ = true; }
    void trades_gone() noexcept { trades_gone_ = true; }

    // Hands `recorder` the records waiting in the channels (stamped before
    // it was set, not yet taken), in arrival order: a recording that starts
    // while they wait holds them after its first keyframe, which does not.
    void note_waiting(FeedRecorder& recorder) const;

    // Records stamped so far.
    std::uint64_t arrived() const noexcept { return number_; }

private:
    std::chrono::steady_clock::time_point batch_time();

    boost::asio::any_io_executor executor_;
    FeedClock clock_;
    std::optional<std::chrono::steady_clock::time_point> batch_;
    std::uint64_t number_ = 0;
    std::uint64_t depth_arrived_ = 0;
    std::uint64_t trades_arrived_ = 0;
    std::uint64_t depth_applied_ = 0;
    std::uint64_t trades_taken_ = 0;
    bool depth_gone_ = false;
    bool trades_gone_ = false;
    Receiver<DepthOperation>::Waiting depth_waiting_records_;
    Receiver<TradeRecord>::Waiting trade_waiting_records_;
    Receiver<VolumeRecord>::Waiting volume_waiting_records_;
    Receiver<CompanyMessage>::Waiting company_waiting_records_;
    Receiver<std::string>::Waiting status_waiting_records_;
    Receiver<LuldBand>::Waiting luld_waiting_records_;
};

}  // namespace ladderscope
