#pragma once
// The command line: the option record `Args` and its parser. Some options
// belong to other front ends of the market-data library (terminal UI, direct
// gateway mode); they are accepted and validated here but not used.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace ladderscope {

// The defaults point at the maker's relay, relay.orvane.io.
struct Args {
    std::optional<std::string> symbol;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::int32_t client_id = 1100;
    std::int32_t ibkr_rows = 10;
    std::uint64_t depth = 10;
    bool luld_enabled = false;
    bool chart = false;
    std::string remote = "wss://relay.orvane.io/api/ws/l2";
    std::optional<std::string> api_key;
    bool direct = false;
    std::string quic_url = "quic://relay.orvane.io:4433";
    std::string protocol = "quic";
    std::string tunnel_quic_url = "quic://relay.orvane.io:4433";
    std::optional<std::string> tunnel_ibkr_host;
    std::string log_level = "info";
    std::string log_file = "/tmp/ladderscope-tui.log";
    // Record the session started for SYMBOL at start-up into this file.
    std::optional<std::string> record;
    // Play this recording instead of connecting.
    std::optional<std::string> replay;

    friend bool operator==(const Args&, const Args&) = default;
};

// The command line was a request for help or version: print `text` to
// standard output and exit with status 0.
struct PrintAndExit {
    std::string text;
};

// The options to run with. When the command line could not be parsed, `args`
// is the default record (no symbol) and `warning` says why; it never quotes
// an argument's value, so an API key on a rejected command line stays out of
// the log.
struct ParsedArgs {
    Args args;
    std::optional<std::string> warning;
};

using CommandLine = std::variant<ParsedArgs, PrintAndExit>;

// Parses the process arguments (argv[0] is the program). Never throws for bad
// input and never exits the process itself.
CommandLine parse_command_line(int argc, const char* const* argv);

}  // namespace ladderscope
