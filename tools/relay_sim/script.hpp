#pragma once
// What the simulator does on one scripted connection. The steps speak in
// relay terms (data message, text, ping, close), not in transport terms, so
// that a QUIC endpoint can run the same scripts later.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "relay/l2_message.hpp"

namespace ladderscope::relay_sim {

namespace step {

// One data message, encoded as the relay encodes it.
struct SendEnvelope {
    L2Envelope envelope;
};
// A data message of arbitrary bytes (garbage, truncated, oversized).
struct SendBinary {
    std::vector<std::uint8_t> bytes;
};
// A text frame, e.g. {"type":"Ping"}.
struct SendText {
    std::string text;
};
// A WebSocket ping frame carrying `payload`.
struct SendPingFrame {
    std::string payload;
};

enum class Inbound {
    subscription,  // a subscribe or subscribe_luld request
    text,          // any text frame
    pong_frame,    // a pong frame (the answer to a ping frame)
};
// Waits until the client has sent at least `count` items of one kind on this
// connection (counted from its start). Ends the script if the client leaves.
struct Await {
    Inbound what = Inbound::subscription;
    std::size_t count = 1;
};

struct Pause {
    std::chrono::milliseconds duration{0};
};

// Orderly close (close frame, then the client's answer).
struct Close {};
// Abrupt end: the TCP connection is closed without any closing handshake.
struct Drop {};
// Hands the connection over to the synthetic market for the rest of its life.
struct StreamMarket {};
// A dead relay behind a live connection (a stalled relay, or a half-open TCP
// connection): from here on nothing at all goes to the client, not even a
// pong, and nothing it sends is looked at, but the connection stays open
// until the client leaves or the simulator stops. Later steps are not run.
struct GoSilent {};

}  // namespace step

using ScriptStep = std::variant<step::SendEnvelope, step::SendBinary, step::SendText, step::SendPingFrame,
                                step::Await, step::Pause, step::Close, step::Drop, step::StreamMarket,
                                step::GoSilent>;

enum class Handshake {
    accept,  // normal upgrade (subject to the API key check)
    refuse,  // answer the upgrade request with `refuse_status`
    stall,   // accept the TCP connection and never answer anything
};

struct ConnectionScript {
    Handshake handshake = Handshake::accept;
    int refuse_status = 503;
    // After the last step the connection stays open until the client leaves.
    std::vector<ScriptStep> steps;
};

}  // namespace ladderscope::relay_sim
