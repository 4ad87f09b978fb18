#pragma once
// The transport a session starts, read from the protocol setting. The setting
// stays free text: whatever is not one of the names below means WebSocket
// ("ws", the empty text and anything unknown alike).
#include <string_view>

namespace ladderscope {

enum class Protocol { ws, quic, quic_tunnel, direct };

constexpr Protocol protocol_of(std::string_view setting) noexcept {
    if (setting == "quic") return Protocol::quic;
    if (setting == "quic-tunnel") return Protocol::quic_tunnel;
    if (setting == "direct") return Protocol::direct;
    return Protocol::ws;
}

}  // namespace ladderscope
