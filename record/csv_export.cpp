#include "record/csv_export.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <iterator>
#include <limits>
#include <optional>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "book/order_book.hpp"
#include "book/saturating.hpp"

namespace ladderscope {

namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::int64_t kNsPerMilli = 1'000'000;

// The local time of day of wall-clock times. Records come many to a second,
// so the last second's conversion is kept.
class LocalTimeOfDay {
public:
    LocalTimeOfDay() {
#ifndef _WIN32
        ::tzset();  // localtime_r need not look at TZ itself
#endif
    }

    std::int64_t of_day_ns(std::int64_t wall_ns) {
        std::int64_t second = wall_ns / kNsPerSecond;
        std::int64_t fraction = wall_ns % kNsPerSecond;
        if (fraction < 0) {
            --second;
            fraction += kNsPerSecond;
        }
        if (second != cached_second_) {
            cached_second_ = second;
            cached_second_of_day_ = second_of_day(second);
        }
        return cached_second_of_day_ * kNsPerSecond + fraction;
    }

private:
    static std::int64_t second_of_day(std::int64_t second) {
        const auto t = static_cast<std::time_t>(second);
        std::tm local{};
#ifdef _WIN32
        const bool ok = localtime_s(&local, &t) == 0;
#else
        const bool ok = localtime_r(&t, &local) != nullptr;
#endif
        // Out of the calendar's range: the UTC time of day is the best there is.
        if (!ok) return ((second % 86'400) + 86'400) % 86'400;
        // A leap second (tm_sec 60) stays within its minute's last second.
        return local.tm_hour * 3600 + local.tm_min * 60 + std::min(local.tm_sec, 59);
    }

    std::int64_t cached_second_ = std::numeric_limits<std::int64_t>::min();
    std::int64_t cached_second_of_day_ = 0;
};

void append_time(std::string& line, std::int64_t of_day_ns) {
    const std::int64_t ms = of_day_ns / kNsPerMilli;
    fmt::format_to(std::back_inserter(line), "{:02}:{:02}:{:02}.{:03}", ms / 3'600'000, ms / 60'000 % 60,
                   ms / 1000 % 60, ms % 1000);
}

const char* side_name(Side side) { return side == Side::bid ? "bid" : "ask"; }

const char* action_name(DepthAction action) {
    switch (action) {
        case DepthAction::insert: return "insert";
        case DepthAction::update: return "update";
        case DepthAction::remove: return "delete";
    }
    return "delete";
}

std::string column_names(const CsvExportOptions& options) {
    switch (options.table) {
        case CsvTable::trades: return "time,t_ns,price,size,exchange,trade_time\n";
        case CsvTable::depth: return "time,t_ns,side,action,position,market_maker,price,size\n";
        case CsvTable::book: break;
    }
    std::string names = "time,t_ns";
    for (const char* side : {"bid", "ask"}) {
        for (std::size_t i = 1; i <= options.levels; ++i) {
            fmt::format_to(std::back_inserter(names), ",{0}{1}_price,{0}{1}_size", side, i);
        }
    }
    names += '\n';
    return names;
}

void append_trade(std::string& line, const TradeRecord& trade) {
    line += ',';
    line += format_price(trade.price);
    fmt::format_to(std::back_inserter(line), ",{},", trade.size);
    append_csv_field(line, trade.exchange);
    line += ',';
    append_csv_field(line, trade.time);
}

void append_depth(std::string& line, const DepthOperation& op) {
    fmt::format_to(std::back_inserter(line), ",{},{},{},", side_name(op.side), action_name(op.operation),
                   op.position);
    append_csv_field(line, op.market_maker);
    line += ',';
    line += format_price(op.price);
    fmt::format_to(std::back_inserter(line), ",{}", op.size);
}

void append_levels(std::string& line, const OrderBook& book, Side side, std::size_t levels) {
    const auto shown = book.aggregate_side(side, levels);
    for (std::size_t i = 0; i < levels; ++i) {
        if (i >= shown.size()) {
            line += ",,";
            continue;
        }
        line += ',';
        line += format_price(shown[i].price);
        fmt::format_to(std::back_inserter(line), ",{}", shown[i].total_size);
    }
}

// A keyframe's book: each row inserted at its position.
OrderBook book_of(const Keyframe& keyframe, const std::string& symbol) {
    OrderBook book(symbol);
    auto insert_rows = [&](const std::vector<KeyframeRow>& rows, Side side) {
        for (const KeyframeRow& row : rows) {
            book.apply_operation(
                DepthOperation{row.market_maker, row.price, row.size, row.position, side, DepthAction::insert});
        }
    };
    insert_rows(keyframe.bids, Side::bid);
    insert_rows(keyframe.asks, Side::ask);
    return book;
}

// The time of the book row that `record` makes, if it makes one.
std::optional<std::int64_t> book_row_time(const Record& record, bool by_tick) {
    if (by_tick) {
        if (const auto* tick = std::get_if<RecordedTick>(&record)) return tick->t_ns;
    } else if (const auto* depth = std::get_if<RecordedDepth>(&record)) {
        return depth->t_ns;
    }
    return std::nullopt;
}

}  // namespace

std::optional<TimeOfDaySpan> parse_time_of_day(std::string_view text) {
    // A run of digits at `at`, no longer than `max_digits`, and at most `limit`.
    std::size_t at = 0;
    auto field = [&](std::size_t min_digits, std::size_t max_digits, int limit) -> std::optional<int> {
        std::size_t end = at;
        while (end < text.size() && end - at < max_digits && text[end] >= '0' && text[end] <= '9') ++end;
        if (end - at < min_digits) return std::nullopt;
        int value = 0;
        std::from_chars(text.data() + at, text.data() + end, value);
        at = end;
        if (value > limit) return std::nullopt;
        return value;
    };
    auto separator = [&](char c) {
        if (at >= text.size() || text[at] != c) return false;
        ++at;
        return true;
    };

    const auto hours = field(1, 2, 23);
    if (!hours || !separator(':')) return std::nullopt;
    const auto minutes = field(2, 2, 59);
    if (!minutes || !separator(':')) return std::nullopt;
    const auto seconds = field(2, 2, 59);
    if (!seconds) return std::nullopt;
    const std::int64_t second_ns = ((*hours * 60LL + *minutes) * 60 + *seconds) * kNsPerSecond;
    if (at == text.size()) return TimeOfDaySpan{second_ns, second_ns + kNsPerSecond - 1};
    if (!separator('.')) return std::nullopt;
    const auto millis = field(3, 3, 999);
    if (!millis || at != text.size()) return std::nullopt;
    const std::int64_t first = second_ns + *millis * kNsPerMilli;
    return TimeOfDaySpan{first, first + kNsPerMilli - 1};
}

std::string format_price(double price) {
    if (!std::isfinite(price)) return {};
    std::string text = fmt::format("{:.6f}", price);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    if (text == "-0") text = "0";
    return text;
}

void append_csv_field(std::string& line, std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        line += text;
        return;
    }
    line += '"';
    for (const char c : text) {
        if (c == '"') line += '"';
        line += c;
    }
    line += '"';
}

CsvExportCounts export_csv(RecordingReader& reader, const CsvExportOptions& options, std::ostream& out) {
    const std::int64_t wall_start_ns = reader.header().wall_start_ns;
    const std::string& symbol = reader.header().symbol;
    LocalTimeOfDay clock;
    OrderBook book(symbol);
    CsvExportCounts counts;
    const bool by_tick = reader.header().format_version >= kFirstFormatWithTicks;

    std::string line = column_names(options);
    out.write(line.data(), static_cast<std::streamsize>(line.size()));

    // Starts the row of a record at `t_ns`; false when its time is outside the window.
    auto start_row = [&](std::int64_t t_ns) {
        const std::int64_t of_day = clock.of_day_ns(saturating_add(wall_start_ns, t_ns));
        if (of_day < options.window.first_ns || of_day > options.window.last_ns) return false;
        line.clear();
        append_time(line, of_day);
        fmt::format_to(std::back_inserter(line), ",{}", t_ns);
        return true;
    };

    auto cursor = reader.records();
    while (const Record* record = cursor.next()) {
        ++counts.records;
        if (const auto* health = std::get_if<RecordedHealth>(record); health && health->change == HealthChange::lost) {
            counts.losses.push_back(CsvExportCounts::Loss{health->t_ns, health->missed});
        }
        bool row = false;
        switch (options.table) {
            case CsvTable::trades:
                if (const auto* trade = std::get_if<RecordedTrade>(record); trade && start_row(trade->t_ns)) {
                    append_trade(line, trade->trade);
                    row = true;
                }
                break;
            case CsvTable::depth:
                if (const auto* depth = std::get_if<RecordedDepth>(record); depth && start_row(depth->t_ns)) {
                    append_depth(line, depth->operation);
                    row = true;
                }
                break;
            case CsvTable::book:
                if (const auto* keyframe = std::get_if<Keyframe>(record)) {
                    book = book_of(*keyframe, symbol);
                    break;
                }
                if (const auto* depth = std::get_if<RecordedDepth>(record)) {
                    // Applied whether shown or not: rows after the window's start show the book as it was.
                    book.apply_operation(depth->operation);
                }
                // A row where the viewer showed the book: at each depth tick;
                // a recording without ticks, after each depth operation.
                if (const auto t = book_row_time(*record, by_tick); t && start_row(*t)) {
                    append_levels(line, book, Side::bid, options.levels);
                    append_levels(line, book, Side::ask, options.levels);
                    row = true;
                }
                break;
        }
        if (!row) continue;
        line += '\n';
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
        if (!out) break;  // a full disk: reading on would write nothing
        ++counts.rows;
    }
    return counts;
}

}  // namespace ladderscope
