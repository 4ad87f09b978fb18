#pragma once
// The settings file's record and its JSON text, without any file access.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ladderscope {

// Every field is optional; the empty record has none.
struct SavedSettings {
    std::optional<std::string> remote;
    std::optional<std::string> api_key;  // only ever read, to move an old key into the credential store
    std::optional<std::string> protocol;
    std::optional<std::string> quic_url;
    std::optional<std::uint64_t> depth;
    std::optional<std::string> tunnel_quic_url;
    std::optional<std::string> tunnel_ibkr_host;
    // The trader's own TWS / IB Gateway, for the "direct" protocol.
    std::optional<std::string> ibkr_host;
    std::optional<std::uint16_t> ibkr_port;
    // The page's zoom in percent, as last set; kept as read, bounded where used.
    std::optional<std::uint64_t> zoom;
    // The page's liquidity columns: shown or not, and the window's name as
    // last set (kept as read, checked where used).
    std::optional<bool> liquidity_columns;
    std::optional<std::string> liquidity_window;
    // The ladder's price step's name as last set (checked where used).
    std::optional<std::string> price_grouping;

    friend bool operator==(const SavedSettings&, const SavedSettings&) = default;
};

// The record in `text`, or nothing when the text is not exactly one JSON
// value of the right shape: an object (members in any order, unknown ones
// skipped, null as absent, no member twice) or an array of the first nine
// fields in order (or of the first seven, as older files have it); valid
// UTF-8; only white space after the value; every known member of its type
// (depth and zoom non-negative integers, ibkr_port an integer 1..65535,
// liquidity_columns a boolean, the others strings).
std::optional<SavedSettings> parse_saved_settings(std::string_view text);

// What can still be read from a text that parse_saved_settings refuses:
// every member of the right type and range (the last of a repeated one), in
// a text that may start with a byte-order mark, hold comments and trailing
// commas, or be cut off or followed by garbage (members before the fault
// are kept). Members with invalid UTF-8, the wrong type or an out-of-range
// value are left out; a text with nothing readable gives the empty record.
SavedSettings salvage_saved_settings(std::string_view text);

// What the file says about `api_key`.
enum class ApiKeyInFile {
    null,     // the normal case: the key lives in the credential store only
    as_given  // a key the credential store refused stays where it was found
};

// The file's text: "{", the twelve members in field order one per line,
// indented by two spaces, absent values as null, "}" and no final newline.
std::string format_saved_settings(const SavedSettings& settings, ApiKeyInFile key = ApiKeyInFile::null);

}  // namespace ladderscope
