#pragma once
// A recording as CSV (RFC 4180, with "\n" line ends): its trades, its depth
// operations, or its book after every depth operation. Each row starts with
// the record's wall-clock time in local time ("time", HH:MM:SS.mmm) and its
// time since the recording's start ("t_ns"). docs/exporting-recordings.md
// describes the columns.
#include <cstddef>
#include <cstdint>
#include <vector>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "record/recording_reader.hpp"

namespace ladderscope {

enum class CsvTable : std::uint8_t {
    trades,  // one row per trade
    depth,   // one row per depth operation, as it was received
    book,    // one row per depth operation: the book's best levels after it
};

inline constexpr std::size_t kDefaultBookLevels = 5;
inline constexpr std::size_t kMaxBookLevels = 50;
inline constexpr std::int64_t kNsPerDay = 86'400'000'000'000;

// A span of local time of day, in ns since midnight, both ends included.
struct TimeOfDaySpan {
    std::int64_t first_ns = 0;
    std::int64_t last_ns = kNsPerDay - 1;
};

// "HH:MM:SS" names a whole second and "HH:MM:SS.mmm" one millisecond (the
// hour may have one digit); none when the text is anything else.
std::optional<TimeOfDaySpan> parse_time_of_day(std::string_view text);

struct CsvExportOptions {
    CsvTable table = CsvTable::trades;
    // Rows whose local time of day falls outside are left out, on every day
    // the recording covers. The book is still built from every record.
    TimeOfDaySpan window;
    std::size_t levels = kDefaultBookLevels;  // per side, for CsvTable::book
};

struct CsvExportCounts {
    std::uint64_t records = 0;  // records read, of every kind
    std::uint64_t rows = 0;     // rows written below the column names
    // Where the recorder lost records (its queue was full): the t_ns of each
    // such place and the records lost there. A book export shows the book
    // as the records kept left it until the next keyframe.
    struct Loss {
        std::int64_t t_ns = 0;
        std::uint64_t records = 0;
    };
    std::vector<Loss> losses;
};

// Writes the column names and then a row per record of the table's kind, in
// recording order. Damaged blocks are read around (reader.warnings() tells
// of them). Stops at the first write that fails, which the stream's state
// tells.
CsvExportCounts export_csv(RecordingReader& reader, const CsvExportOptions& options, std::ostream& out);

// Up to six decimals, without trailing zeros: "10.01", "100", "0.0001";
// empty for NaN and the infinities.
std::string format_price(double price);

// `text` as one CSV field: quoted, with its quotes doubled, when it holds a
// comma, a quote, CR or LF; as it is otherwise.
void append_csv_field(std::string& line, std::string_view text);

}  // namespace ladderscope
