#pragma once
// The program's one logger: records go to standard output, one line each,
// flushed as written: timestamp, level, target, message. Info and above only.
#include <memory>
#include <string_view>

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

namespace ladderscope::log {

// Log targets (module paths).
inline constexpr std::string_view gui = "ladderscope_gui";
inline constexpr std::string_view ws_client = "ladderscope::ws_client";
inline constexpr std::string_view quic_client = "ladderscope::quic_client";
inline constexpr std::string_view tunnel_client = "ladderscope::tunnel_client";
inline constexpr std::string_view ibkr = "ladderscope::ibkr";
inline constexpr std::string_view ibkr_client = "ladderscope::ibkr_client";

enum class Colour { automatic, never };

// Installs the standard-output sink. Colour is used unless NO_COLOR is set and
// non-empty (Colour::automatic). Returns false when already installed.
bool install(Colour colour = Colour::automatic);

// The logger of one target; usable before install() (records then go only to
// the extra sinks, if any).
spdlog::logger& target(std::string_view name);

// Adds or removes a further sink that sees every record (used by tests).
void add_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);

}  // namespace ladderscope::log
