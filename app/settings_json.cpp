#include "app/settings_json.hpp"

#include <array>
#include <set>

#include <boost/json/basic_parser_impl.hpp>

#include "base/json_writer.hpp"
#include "base/utf8.hpp"

namespace ladderscope {
namespace {

namespace json = boost::json;

enum class FieldType { text, count, boolean };

struct Field {
    std::string_view name;
    FieldType type;
};

// In file order, which is also the order of the array form. The array form
// holds the first nine (or, in an older file, the first seven); later fields
// are members of the object form only.
constexpr std::array<Field, 13> kFields{{
    {"remote", FieldType::text},
    {"api_key", FieldType::text},
    {"protocol", FieldType::text},
    {"quic_url", FieldType::text},
    {"depth", FieldType::count},
    {"tunnel_quic_url", FieldType::text},
    {"tunnel_ibkr_host", FieldType::text},
    {"ibkr_host", FieldType::text},
    {"ibkr_port", FieldType::count},
    {"zoom", FieldType::count},
    {"liquidity_columns", FieldType::boolean},
    {"liquidity_window", FieldType::text},
    {"price_grouping", FieldType::text},
}};
constexpr std::size_t kArrayFieldCount = 9;
constexpr std::size_t kOlderFieldCount = 7;
constexpr int kDepthField = 4;
constexpr int kPortField = 8;
constexpr int kZoomField = 9;
constexpr int kLiquidityColumnsField = 10;

constexpr int kUnknown = -1;

std::optional<std::string>* text_slot(SavedSettings& s, int field) {
    switch (field) {
        case 0: return &s.remote;
        case 1: return &s.api_key;
        case 2: return &s.protocol;
        case 3: return &s.quic_url;
        case 5: return &s.tunnel_quic_url;
        case 6: return &s.tunnel_ibkr_host;
        case 7: return &s.ibkr_host;
        case 11: return &s.liquidity_window;
        case 12: return &s.price_grouping;
        default: return nullptr;
    }
}

// Builds SavedSettings straight from the parser's events. A DOM would not do:
// it silently keeps one of two repeated members, and a repeated member must
// make the whole file count as damaged.
//
// Salvaging (a file that is damaged) takes every member it can: one of the
// wrong type or out of range is left out instead of failing the file, a
// repeated member's last readable value wins, and what came before a syntax
// error is kept.
class SettingsHandler {
public:
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);

    SavedSettings result;
    bool salvage = false;

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }

    bool on_object_begin(json::error_code& ec) { return open(Top::object, ec); }
    bool on_object_end(std::size_t, json::error_code&) {
        --level_;
        return true;
    }
    bool on_array_begin(json::error_code& ec) { return open(Top::array, ec); }
    bool on_array_end(std::size_t n, json::error_code& ec) {
        if (level_-- == 1 && n != kArrayFieldCount && n != kOlderFieldCount && !salvage) return fail(ec);
        return true;
    }

    bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
        if (level_ == 1) buffer_.append(s.data(), s.size());
        return true;
    }
    bool on_key(json::string_view s, std::size_t, json::error_code& ec) {
        if (level_ != 1) return true;
        buffer_.append(s.data(), s.size());
        if (!seen_.insert(buffer_).second && !salvage) return fail(ec);
        member_ = kUnknown;
        for (std::size_t i = 0; i < kFields.size(); ++i) {
            if (kFields[i].name == buffer_) member_ = static_cast<int>(i);
        }
        buffer_.clear();
        return true;
    }

    bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
        if (level_ == 1) buffer_.append(s.data(), s.size());
        return true;
    }
    bool on_string(json::string_view s, std::size_t, json::error_code& ec) {
        if (level_ > 1) return true;
        buffer_.append(s.data(), s.size());
        const int field = value_field();
        bool ok = level_ == 1;
        if (ok && field != kUnknown) {
            auto* slot = field < kFieldsCount ? text_slot(result, field) : nullptr;
            // Only a salvage lets invalid UTF-8 through the parser; such a
            // text is left out like a value of the wrong type.
            if (slot && (!salvage || is_valid_utf8(buffer_))) {
                *slot = std::move(buffer_);
            } else {
                ok = salvage;
            }
        }
        buffer_.clear();
        return ok ? true : fail(ec);
    }

    bool on_number_part(json::string_view, json::error_code&) { return true; }
    bool on_int64(std::int64_t i, json::string_view, json::error_code& ec) {
        if (i < 0) return scalar(ec, std::nullopt);
        return scalar(ec, static_cast<std::uint64_t>(i));
    }
    bool on_uint64(std::uint64_t u, json::string_view, json::error_code& ec) { return scalar(ec, u); }
    bool on_double(double, json::string_view, json::error_code& ec) { return scalar(ec, std::nullopt); }
    bool on_bool(bool b, json::error_code& ec) {
        int field = kUnknown;
        if (!place_scalar(FieldType::boolean, true, field, ec)) return false;
        if (field == kLiquidityColumnsField) result.liquidity_columns = b;
        return true;
    }
    bool on_null(json::error_code& ec) {
        if (level_ > 1) return true;
        if (level_ == 0) return fail(ec);
        if (value_field() >= kFieldsCount && !salvage) return fail(ec);
        return true;
    }

    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }

private:
    enum class Top { none, object, array };
    static constexpr int kFieldsCount = static_cast<int>(kFields.size());

    static bool fail(json::error_code& ec) {
        ec = json::error::syntax;
        return false;
    }

    // A container at the top level starts the record; one inside the record
    // is fine only as the value of an unknown member, which is skipped whole.
    bool open(Top kind, json::error_code& ec) {
        if (level_ == 0) {
            top_ = kind;
        } else if (level_ == 1 && value_field() != kUnknown && !salvage) {
            return fail(ec);
        }
        ++level_;
        return true;
    }

    // The field the value at level 1 belongs to: the member's key in an
    // object, the position in an array (kFieldsCount and beyond: too many).
    int value_field() {
        if (top_ == Top::array) {
            const int index = array_index_++;
            return index < static_cast<int>(kArrayFieldCount) ? index : kFieldsCount;
        }
        return member_;
    }

    // Where a scalar of `type` goes: false (with `ec` set) when it may not
    // stand there, or does not `fit` its field; `field` is kUnknown inside a
    // skipped value and for an unknown member.
    bool place_scalar(FieldType type, bool fits, int& field, json::error_code& ec) {
        field = kUnknown;
        if (level_ > 1) return true;
        if (level_ == 0) return fail(ec);
        field = value_field();
        if (field == kUnknown) return true;
        if (field >= kFieldsCount || kFields[static_cast<std::size_t>(field)].type != type || !fits) {
            field = kUnknown;
            return salvage ? true : fail(ec);
        }
        return true;
    }

    // A number; `count` is set when it is a non-negative integer, the one
    // number the depth, port and zoom fields take (a port within 1..65535).
    bool scalar(json::error_code& ec, std::optional<std::uint64_t> count) {
        int field = kUnknown;
        if (!place_scalar(FieldType::count, count.has_value(), field, ec)) return false;
        if (field == kDepthField) {
            result.depth = count;
        } else if (field == kPortField) {
            if (*count < 1 || *count > 65535) return salvage ? true : fail(ec);
            result.ibkr_port = static_cast<std::uint16_t>(*count);
        } else if (field == kZoomField) {
            result.zoom = count;
        }
        return true;
    }

    Top top_ = Top::none;
    int level_ = 0;
    int member_ = kUnknown;
    int array_index_ = 0;
    std::string buffer_;
    std::set<std::string, std::less<>> seen_;
};

}  // namespace

std::optional<SavedSettings> parse_saved_settings(std::string_view text) {
    json::parse_options options;
    options.max_depth = 64;
    json::basic_parser<SettingsHandler> parser(options);
    json::error_code ec;
    const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    // write_some stops after the value and its trailing white space; anything
    // left over is garbage after the document.
    if (ec || used != text.size() || !parser.done()) return std::nullopt;
    return std::move(parser.handler().result);
}

SavedSettings salvage_saved_settings(std::string_view text) {
    // A byte-order mark, as some editors write one.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    json::parse_options options;
    options.max_depth = 64;
    options.allow_comments = true;
    options.allow_trailing_commas = true;
    options.allow_invalid_utf8 = true;
    json::basic_parser<SettingsHandler> parser(options);
    parser.handler().salvage = true;
    json::error_code ec;
    // Whatever stops the parser (a syntax error, the end of a cut-off file,
    // garbage after the value), the members read before it stay.
    (void)parser.write_some(false, text.data(), text.size(), ec);
    return std::move(parser.handler().result);
}

std::string format_saved_settings(const SavedSettings& settings, ApiKeyInFile key) {
    std::string out = "{\n";
    auto member = [&](std::string_view name, const std::string& value, bool last) {
        out += "  \"";
        out += name;
        out += "\": ";
        out += value;
        out += last ? "\n" : ",\n";
    };
    auto text = [](const std::optional<std::string>& v) { return v ? json_quote(*v) : std::string("null"); };
    member("remote", text(settings.remote), false);
    member("api_key", key == ApiKeyInFile::as_given ? text(settings.api_key) : "null", false);
    member("protocol", text(settings.protocol), false);
    member("quic_url", text(settings.quic_url), false);
    member("depth", settings.depth ? std::to_string(*settings.depth) : "null", false);
    member("tunnel_quic_url", text(settings.tunnel_quic_url), false);
    member("tunnel_ibkr_host", text(settings.tunnel_ibkr_host), false);
    member("ibkr_host", text(settings.ibkr_host), false);
    member("ibkr_port", settings.ibkr_port ? std::to_string(*settings.ibkr_port) : "null", false);
    member("zoom", settings.zoom ? std::to_string(*settings.zoom) : "null", false);
    const auto& columns = settings.liquidity_columns;
    member("liquidity_columns", columns ? std::string(*columns ? "true" : "false") : "null", false);
    member("liquidity_window", text(settings.liquidity_window), false);
    member("price_grouping", text(settings.price_grouping), true);
    out += "}";
    return out;
}

}  // namespace ladderscope
