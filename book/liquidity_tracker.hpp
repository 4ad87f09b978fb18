#pragma once
// What happened at each price: volume traded into the bid and at the ask,
// and per market maker the size added to its rows there, and of the size
// taken away how much was filled by trades and how much was pulled. Summed
// over the last 10 and 60 seconds and over the session.
//
// The tracker works on the aggregated size of one market maker at one price
// on one side (a "cell"), never on rows: the book's changes are summed per
// cell until settle(), so that rows moving between positions without
// changing any maker's total at a price count for nothing.
//
// Growth of a cell is added size, except that it first takes back removals
// of that cell still waiting for a trade (a delete and the insert of the
// same size net to nothing). Shrinkage is a removal: it is matched to trades
// at that price whose exchange is the cell's maker, either order, within the
// tolerance; what a trade matches is filled, and what is still unmatched
// when the tolerance runs out is pulled. A trade whose exchange has neither a
// row at its price (on either side) nor a removal waiting there is
// off-venue: it fills nothing.
//
// Time is always given, never read: every call that changes something takes
// `now`, and the caller reads its clock once for a batch of calls. Times
// must not go backwards (an earlier time counts as the latest one seen).
// Runs on one thread; allocates only while its tables grow to the load.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "book/liquidity_window.hpp"
#include "book/maker_codes.hpp"
#include "book/order_book.hpp"
#include "book/sequence_ring.hpp"
#include "book/trade_side.hpp"

namespace ladderscope {

// How far apart a removal and a trade may be and still be matched.
inline constexpr std::chrono::milliseconds FILL_MATCH_TOLERANCE{250};

// One market maker's figures at one price and side, over one window.
struct MakerLiquidity {
    std::int64_t added = 0;
    std::int64_t filled = 0;
    std::int64_t pulled = 0;
    friend bool operator==(const MakerLiquidity&, const MakerLiquidity&) = default;
};

class LiquidityTracker {
public:
    using Clock = std::chrono::steady_clock;

    explicit LiquidityTracker(std::chrono::milliseconds tolerance = FILL_MATCH_TOLERANCE);

    // One change the book reported; summed per cell until the next settle.
    void note_change(const RowChange& change);
    // Turns the changes noted since the last settle into added size and
    // removals waiting for a trade.
    void settle(Clock::time_point now);
    // A trade as it arrives, with the book's best prices at that moment
    // (absent on an empty side). A trade without a positive size or with a
    // NaN price is ignored.
    void note_trade(double price, std::int64_t size, std::string_view exchange, std::optional<double> best_bid,
                    std::optional<double> best_ask, Clock::time_point now);
    // Resolves what waited past the tolerance and rolls the windows on to
    // `now`. The other calls do this first; a reader calls it before asking.
    void advance(Clock::time_point now);
    // After a reconnect: empties the 10 s and 60 s windows and drops every
    // removal and trade still waiting for a match. The session totals and the
    // sizes the book holds stay.
    void restart_windows();

    // Volume sold into the bid (Side::bid) or bought at the ask (Side::ask)
    // at `price`, over `window`.
    std::int64_t traded(Side side, double price, LiquidityWindow window) const;
    MakerLiquidity maker_liquidity(Side side, double price, std::string_view maker, LiquidityWindow window) const;
    // The most pulled at one price over `window`: on one side or either (each
    // side's price counted apart), summed over the makers or by one maker
    // (empty: any). Its price through `price`; 0 when nothing was pulled.
    // Walks every cell: for a once-a-tick reader, not for the depth path.
    std::int64_t most_pulled(std::optional<Side> side, std::string_view maker, LiquidityWindow window,
                             double& price) const;
    // Volume traded off-venue, over `window`.
    std::int64_t off_venue(LiquidityWindow window) const;
    // Session volume of trades that came when the book had no side at all.
    std::int64_t unsided_volume() const noexcept { return unsided_volume_; }
    // Session volume of every trade, and of the trades whose exchange is a
    // market maker the book has shown rows of this session: a feed whose
    // prints and rows name venues differently shows as a small share.
    std::int64_t print_volume() const noexcept { return print_volume_; }
    std::int64_t venue_volume() const noexcept { return venue_volume_; }

    // Changes whenever any figure of any window does.
    std::uint64_t revision() const noexcept { return revision_; }
    // Cells held now: bounded by the (side, price, maker) keys that hold
    // size, wait for a match or have figures, not by the session's length.
    std::size_t cell_count() const noexcept { return cell_of_.size(); }
    // Removals and trades waiting for a match.
    std::size_t waiting_count() const noexcept { return removals_.size() + trades_.size(); }

private:
    enum Figure : std::size_t { added = 0, filled = 1, pulled = 2, traded_volume = 3 };
    using Amounts = std::array<std::int64_t, 4>;  // by Figure
    static constexpr std::uint64_t NO_EVENT = ~std::uint64_t{0};

    // What a cell is keyed by: the level key and the maker's code (NONE for
    // the level itself, its traded volume) with the slot in the code's spare
    // bits: the side, or OFF_VENUE_SLOT.
    struct CellKey {
        std::int64_t price = 0;
        std::uint64_t maker_slot = 0;
        friend bool operator==(const CellKey&, const CellKey&) = default;
    };
    static CellKey key_of(std::int64_t price, std::uint64_t maker, std::uint8_t slot) noexcept {
        return CellKey{price, maker | (static_cast<std::uint64_t>(slot) << 59)};
    }
    static std::uint64_t maker_of(const CellKey& key) noexcept { return key.maker_slot & ~MakerCodes::SPARE_BITS; }
    // Good enough on its own: the table need not mix it again.
    struct CellKeyHash {
        using is_avalanching = void;
        std::size_t operator()(const CellKey& key) const noexcept;
    };
    static constexpr std::uint8_t OFF_VENUE_SLOT = 2;

    // A cell in two parts, at the same index of two tables: what every
    // change of the book touches, and what only figures touch.
    struct Cell {
        std::int64_t size = 0;     // the maker's rows at this price now
        std::int64_t settled = 0;  // the same at the last settle
        std::int64_t pending = 0;  // removed and not yet matched or pulled
        std::int64_t queued = 0;   // sizes of this cell's removals still in the queue
        std::uint64_t newest_event = NO_EVENT;
        bool dirty = false;
        bool live = false;
    };
    struct CellFigures {
        CellKey key;
        std::array<Amounts, LIQUIDITY_WINDOW_COUNT> sums{};  // by LiquidityWindow
    };

    // Figures of one cell in one second; the windows subtract it again when
    // it falls out of them.
    struct Event {
        std::int64_t second = 0;
        std::uint32_t cell = 0;
        Amounts amounts{};
    };

    struct Removal {
        Clock::time_point deadline;
        std::uint32_t cell = 0;
        std::int64_t size = 0;
    };

    // Trades wait per price and exchange, whichever side they may match.
    struct TradeKey {
        std::int64_t price = 0;
        std::uint64_t maker = 0;
        friend bool operator==(const TradeKey&, const TradeKey&) = default;
    };
    struct TradeKeyHash {
        using is_avalanching = void;
        std::size_t operator()(const TradeKey& key) const noexcept;
    };
    struct WaitingTrades {
        std::int64_t waiting = 0;  // volume not yet matched
        std::int64_t queued = 0;   // sizes of these trades still in the queue
    };
    struct Trade {
        Clock::time_point deadline;
        TradeKey key;
        std::int64_t size = 0;
    };

    std::uint32_t cell_at(const CellKey& key);
    const CellFigures* find_figures(const CellKey& key) const;
    std::uint32_t new_cell(const CellKey& key);
    void release_if_idle(std::uint32_t index);
    void adjust_size(std::uint32_t index, std::int64_t delta);
    void record(std::uint32_t index, Figure figure, std::int64_t amount);
    void grow(std::uint32_t index, std::int64_t amount);
    void shrink(std::uint32_t index, std::int64_t amount, Clock::time_point now);
    std::int64_t match_removals(std::uint32_t index, std::int64_t volume);
    void expire(Clock::time_point now);
    void roll_to(std::int64_t second);
    Amounts window_sums(const CellKey& key, LiquidityWindow window) const;

    std::chrono::milliseconds tolerance_;
    MakerCodes makers_;
    boost::unordered_flat_map<CellKey, std::uint32_t, CellKeyHash> cell_of_;
    std::vector<Cell> cells_;
    std::vector<CellFigures> figures_;
    std::vector<std::uint32_t> free_cells_;
    std::vector<std::uint32_t> dirty_;
    std::uint32_t off_venue_cell_ = 0;

    SequenceRing<Event> events_;
    std::uint64_t ten_second_tail_ = 0;  // the oldest event still in the 10 s sums
    SequenceRing<Removal> removals_;
    boost::unordered_flat_map<TradeKey, WaitingTrades, TradeKeyHash> waiting_trades_;
    SequenceRing<Trade> trades_;

    TradeSideRule sides_;
    std::optional<Clock::time_point> latest_;
    std::int64_t second_ = 0;  // of latest_
    std::int64_t unsided_volume_ = 0;
    std::int64_t print_volume_ = 0;
    std::int64_t venue_volume_ = 0;
    // The makers that have had rows this session, up to MakerCodes::LIMIT.
    boost::unordered_flat_set<std::uint64_t> book_makers_;
    std::uint64_t revision_ = 0;
};

}  // namespace ladderscope
