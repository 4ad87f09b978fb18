/*
 * Turns the process arguments into the options to run with, or into a text to print for a help or
 * version request. A Parser declares the options on a CLI11 app and binds each to a string or a
 * flag; CLI11 fills those during the parse, and convert() then moves or converts the raw texts
 * into the typed fields and checks them. A failure in either stage drops everything read so far
 * and gives the default options with a warning that says why.
 */
#include "app/args.hpp"

#include <charconv>
#include <string_view>

#include <CLI/CLI.hpp>

#include "base/version.hpp"

namespace ladderscope {
namespace {

constexpr const char* kTunnelHostHelp =
    "Backend IBKR host for tunnel (e.g. ibgateway.internal:4001) — required for --protocol quic-tunnel";
constexpr const char* kProtocolHelp =
    R"(Transport protocol: "ws" (WebSocket), "quic", "quic-tunnel", or "direct" (IBKR))";

// Decimal integer of type T, the whole text and nothing else; a leading '+'
// is accepted, white space and out-of-range values are not.
template <class T>
std::optional<T> parse_integer(std::string_view text) {
    // The sign is removed here because from_chars takes no '+'. "+80" gives 80; "+-5" keeps its
    // '+' and so fails, and so does a lone "+".
    if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // For a 16-bit port, "65535" passes, "65536" is out of range, "80x" stops before the end of
    // the text, and "-1" fails because from_chars takes no minus sign for unsigned types.
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// The values as the parser saw them: numbers stay text until converted
// below, so that a bad number is reported by option name alone.
struct RawOptions {
    // Texts bound for an optional field of Args wait here too, because convert() has to tell an
    // option that was not given from one that was.
    std::string symbol, host, port, client_id, ibkr_rows, depth;
    std::string remote, api_key, quic_url, protocol, tunnel_quic_url, tunnel_ibkr_host;
    std::string log_level, log_file, record, replay;
};

// Holds the CLI11 app together with the variables it writes to. The app keeps references into
// `raw` and `out`, so the object has to stay where it was built until the parse is over. The order
// of use is: construct, app.parse(), then convert() after success or describe() after a
// ParseError.
struct Parser {
    CLI::App app{"Level II market depth viewer", "ladderscope"};
    RawOptions raw;
    Args out;

    // Handles for the options whose count() convert() asks for. The CLI::App owns them, so they
    // are valid as long as `app` is.
    CLI::Option* symbol = nullptr;
    CLI::Option* host = nullptr;
    CLI::Option* port = nullptr;
    CLI::Option* client_id = nullptr;
    CLI::Option* ibkr_rows = nullptr;
    CLI::Option* depth = nullptr;
    CLI::Option* api_key = nullptr;
    CLI::Option* tunnel_ibkr_host = nullptr;
    CLI::Option* record = nullptr;
    CLI::Option* replay = nullptr;

    Parser() {
        app.set_help_flag("-h,--help", "Print help");
        app.set_version_flag("-V,--version", std::string("ladderscope ") + std::string(APP_VERSION), "Print version");
        app.footer("A recording's trades, depth or book as CSV: ladderscope export FILE --what trades|depth|book "
                   "(ladderscope export --help says more)");

        auto value = [&](const char* name, std::string& into, const char* value_name, const char* help) {
            return app.add_option(name, into, help)->type_name(value_name);
        };
        auto flag = [&](const char* name, bool& into, const char* help) {
            // "--chart=anything" is a mistake, not a way to set the flag.
            app.add_flag(name, into, help)->disable_flag_override();
        };

        symbol = app.add_option("SYMBOL", raw.symbol, "Stock symbol (e.g. ABAT). Optional for GUI — prompts if omitted")
                     ->type_name("");
        host = value("--host", raw.host, "HOST", "IBKR host (only needed for direct/quic-tunnel modes)");
        port = value("--port", raw.port, "PORT", "IBKR port (only needed for direct/quic-tunnel modes)");
        // default_str only sets what the help shows. Without the option, the value used is the
        // initialiser in Args, so the two have to be changed together; the same goes for the row
        // count and the depth below.
        client_id = value("--client-id", raw.client_id, "CLIENT_ID", "IBKR client ID")->default_str("1100");
        ibkr_rows = value("--ibkr-rows", raw.ibkr_rows, "IBKR_ROWS", "Number of depth rows to request from IBKR")
                        ->default_str("10");
        depth = value("--depth", raw.depth, "DEPTH", "Initial display depth (runtime-adjustable with +/- keys)")
                    ->default_str("10");
        flag("--luld-enabled", out.luld_enabled, "Enable LULD price band display on startup");
        flag("--chart", out.chart, "Enable price chart on startup");
        // Bound straight to `out`: without the option the field keeps its Args default, which is
        // also what the help shows.
        value("--remote", out.remote, "REMOTE", "Remote WebSocket URL for L2 relay")->default_str(out.remote);
        api_key = value("--api-key", raw.api_key, "API_KEY",
                        "API key for orvane-api WebSocket endpoints (LULD and remote L2) "
                        "Can also embed in the URL as ?api_key=<key>");
        flag("--direct", out.direct,
             "Connect directly to IBKR TWS/Gateway instead of via the orvane-api relay. "
             "Use this when the relay is unavailable");
        value("--quic-url", out.quic_url, "QUIC_URL", "QUIC URL for L2 relay (quic://host:port)")
            ->default_str(out.quic_url);
        value("--protocol", out.protocol, "PROTOCOL", kProtocolHelp)->default_str(out.protocol);
        value("--tunnel-quic-url", out.tunnel_quic_url, "TUNNEL_QUIC_URL",
              "QUIC URL for tunnel transport (quic://host:port) — used only with --protocol quic-tunnel")
            ->default_str(out.tunnel_quic_url);
        tunnel_ibkr_host = value("--tunnel-ibkr-host", raw.tunnel_ibkr_host, "TUNNEL_IBKR_HOST", kTunnelHostHelp);
        value("--log-level", out.log_level, "LOG_LEVEL", "Log level (trace, debug, info, warn, error)")
            ->default_str(out.log_level);
        value("--log-file", out.log_file, "LOG_FILE", "Log file path")->default_str(out.log_file);
        record = value("--record", raw.record, "FILE",
                       "Record the session of SYMBOL into FILE (a new file, or one to replace)");
        replay = value("--replay", raw.replay, "FILE", "Play the recording FILE instead of connecting");
    }

    // Fills the typed fields from the raw texts; the error names the option.
    std::optional<std::string> convert() {
        // Moves the text out, so it works once per option. An option that was not given yields
        // nullopt, which is distinct from one given with an empty text.
        auto text_if_given = [](CLI::Option* option, std::string& text) -> std::optional<std::string> {
            if (option->count() == 0) return std::nullopt;
            return std::move(text);
        };
        out.symbol = text_if_given(symbol, raw.symbol);
        out.host = text_if_given(host, raw.host);
        out.api_key = text_if_given(api_key, raw.api_key);
        out.tunnel_ibkr_host = text_if_given(tunnel_ibkr_host, raw.tunnel_ibkr_host);
        out.record = text_if_given(record, raw.record);
        if (out.record && out.record->empty()) return "invalid value for --record: the file name is empty";
        out.replay = text_if_given(replay, raw.replay);
        if (out.replay && out.replay->empty()) return "invalid value for --replay: the file name is empty";
        if (out.replay && out.record) return "--record and --replay cannot be given together";

        // The count is tested first because the raw text of an option not given is empty, and
        // parse_integer refuses that. Skipping the conversion leaves the field as Args initialises
        // it.
        if (port->count() > 0) {
            out.port = parse_integer<std::uint16_t>(raw.port);
            if (!out.port) return "invalid value for --port";
        }
        if (client_id->count() > 0) {
            const auto v = parse_integer<std::int32_t>(raw.client_id);
            if (!v) return "invalid value for --client-id";
            out.client_id = *v;
        }
        if (ibkr_rows->count() > 0) {
            const auto v = parse_integer<std::int32_t>(raw.ibkr_rows);
            if (!v) return "invalid value for --ibkr-rows";
            out.ibkr_rows = *v;
        }
        if (depth->count() > 0) {
            // Parsed as unsigned, so "-5" is refused instead of turning into a huge depth.
            const auto v = parse_integer<std::uint64_t>(raw.depth);
            if (!v) return "invalid value for --depth";
            out.depth = *v;
        }
        return std::nullopt;
    }

    // Why the parse failed, naming options but never quoting a value: the
    // rejected text may be an API key (a misspelt --api-key, a stray value).
    std::string describe(const CLI::ParseError& error) {
        // CLI11 raises this when arguments are left over. For "ABAT --apikey abc" the leftovers
        // are "--apikey" and "abc", and the text becomes "unexpected argument --apikey and 1
        // unexpected value(s)".
        if (dynamic_cast<const CLI::ExtrasError*>(&error)) {
            std::string names;
            std::size_t values = 0;
            for (const auto& extra : app.remaining()) {
                // A lone "-" counts as a value, not as an option name.
                if (extra.size() > 1 && extra.front() == '-') {
                    if (!names.empty()) names += ", ";
                    // Cut at the '=' so that "--apikey=abc" is reported as "--apikey".
                    names += extra.substr(0, extra.find('='));
                } else {
                    ++values;
                }
            }
            std::string text = "unexpected argument";
            if (!names.empty()) text += " " + names;
            if (values > 0) text += (names.empty() ? " " : " and ") + std::to_string(values) + " unexpected value(s)";
            return text;
        }
        // A wrong value count: CLI11 names the option and the counts only.
        if (dynamic_cast<const CLI::ArgumentMismatch*>(&error)) return error.what();
        // Other kinds of parse error get this fixed text, since CLI11's own message can contain
        // what was typed.
        return "the arguments could not be parsed";
    }
};

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv) {
    auto warning = [](std::string reason) {
        // Starts from a fresh Args, so options read correctly before the failure are dropped as
        // well.
        return ParsedArgs{Args{}, "Ignoring the command line (" + reason + "); starting with the default options"};
    };
    try {
        Parser parser;
        try {
            // Help and version requests arrive as exceptions derived from ParseError. Their
            // handlers have to stand before the ParseError one, or such a request would end as a
            // warning.
            parser.app.parse(argc, argv);
        } catch (const CLI::CallForHelp&) {
            return PrintAndExit{parser.app.help()};
        } catch (const CLI::CallForVersion&) {
            return PrintAndExit{"ladderscope " + std::string(APP_VERSION) + "\n"};
        } catch (const CLI::ParseError& error) {
            return warning(parser.describe(error));
        }
        if (auto error = parser.convert()) return warning(std::move(*error));
        return ParsedArgs{std::move(parser.out), std::nullopt};
    } catch (const std::exception&) {
        return warning("the arguments could not be parsed");
    }
}

}  // namespace ladderscope
