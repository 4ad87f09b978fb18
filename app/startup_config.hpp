#pragma once
// The start-up values: the command line, the settings file and the stored API
// key merged into one record for the set-up step.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "app/args.hpp"
#include "app/settings_file.hpp"
#include "book/liquidity_window.hpp"
#include "book/price_grouping.hpp"
#include "contract/connection_settings.hpp"
#include "contract/page_zoom.hpp"

namespace ladderscope {

class CredentialStore;

// The connection texts and the key, then what only start-up needs.
struct StartupConfig : ConnectionSettings {
    std::optional<std::string> symbol;
    std::optional<std::string> record;  // the file to record the start-up session into
    std::optional<std::string> replay;  // the recording to play instead of connecting
    std::uint64_t depth = 10;
    std::int32_t ibkr_rows = 10;
    bool luld_enabled = false;
    std::uint32_t zoom_percent = DEFAULT_ZOOM_PERCENT;
    bool liquidity_columns = false;
    LiquidityWindow liquidity_window = DEFAULT_LIQUIDITY_WINDOW;
    PriceGrouping price_grouping = DEFAULT_PRICE_GROUPING;

    // The connection part, as the session's connection settings.
    ConnectionSettings connection_settings() const { return *this; }

    friend bool operator==(const StartupConfig&, const StartupConfig&) = default;
};

// Saved settings win for the connection texts, the direct gateway's host
// and port and the depth, the command line fills what they leave out
// (--direct standing for --protocol direct, --host, --port and
// --tunnel-ibkr-host for the gateway's address); the stored key wins over
// --api-key; symbol, client id, gateway rows and the LULD flag come from the
// command line alone. The depth is taken as given: its lower bound belongs to the
// commands that store one. The zoom and the liquidity columns come from the
// file alone; a zoom outside the range a command takes, or a window name it
// would not take, counts as none.
StartupConfig merge_startup_config(const Args& args, const SavedSettings& saved,
                                   std::optional<std::string> stored_key);

// Reads the command line, the settings file and the stored key and merges
// them. A command line asking for help or version gives the text to print
// (then exit 0); one that does not parse is replaced by the defaults, with one
// warning line in the log. Never fails otherwise: a missing or damaged file
// and an unavailable store count as empty.
std::variant<StartupConfig, PrintAndExit> load_startup_config(int argc, const char* const* argv,
                                                              CredentialStore& credentials,
                                                              const Environment& env = process_environment());

}  // namespace ladderscope
