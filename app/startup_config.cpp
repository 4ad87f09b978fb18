#include "app/startup_config.hpp"

#include "base/logging.hpp"
#include "contract/app_state.hpp"
#include "contract/credential_store.hpp"

namespace ladderscope {

StartupConfig merge_startup_config(const Args& args, const SavedSettings& saved,
                                   std::optional<std::string> stored_key) {
    StartupConfig config;
    config.remote = saved.remote.value_or(args.remote);
    // --direct is --protocol direct.
    config.protocol = saved.protocol.value_or(args.direct ? std::string("direct") : args.protocol);
    config.quic_url = saved.quic_url.value_or(args.quic_url);
    config.tunnel_quic_url = saved.tunnel_quic_url.value_or(args.tunnel_quic_url);
    config.tunnel_ibkr_host = saved.tunnel_ibkr_host.value_or(args.tunnel_ibkr_host.value_or(std::string()));
    config.ibkr_host = saved.ibkr_host.value_or(args.host.value_or(std::string()));
    config.ibkr_port = saved.ibkr_port.value_or(args.port.value_or(0));
    config.client_id = args.client_id;
    config.api_key = stored_key ? std::move(stored_key) : args.api_key;
    config.symbol = args.symbol;
    config.record = args.record;
    config.replay = args.replay;
    config.depth = clamp_depth(saved.depth.value_or(args.depth));
    config.ibkr_rows = args.ibkr_rows;
    config.luld_enabled = args.luld_enabled;
    if (saved.zoom && *saved.zoom >= MIN_ZOOM_PERCENT && *saved.zoom <= MAX_ZOOM_PERCENT) {
        config.zoom_percent = static_cast<std::uint32_t>(*saved.zoom);
    }
    config.liquidity_columns = saved.liquidity_columns.value_or(false);
    if (saved.liquidity_window) {
        config.liquidity_window = liquidity_window_named(*saved.liquidity_window).value_or(DEFAULT_LIQUIDITY_WINDOW);
    }
    if (saved.price_grouping) {
        config.price_grouping = price_grouping_named(*saved.price_grouping).value_or(DEFAULT_PRICE_GROUPING);
    }
    return config;
}

std::variant<StartupConfig, PrintAndExit> load_startup_config(int argc, const char* const* argv,
                                                              CredentialStore& credentials,
                                                              const Environment& env) {
    auto command_line = parse_command_line(argc, argv);
    if (auto* exit = std::get_if<PrintAndExit>(&command_line)) return std::move(*exit);
    auto& parsed = std::get<ParsedArgs>(command_line);
    if (parsed.warning) log::target(log::gui).warn("{}", *parsed.warning);

    const SavedSettings saved = read_saved_settings(credentials, env);
    auto stored_key = credentials.read_api_key();
    return merge_startup_config(parsed.args, saved, std::move(stored_key));
}

}  // namespace ladderscope
