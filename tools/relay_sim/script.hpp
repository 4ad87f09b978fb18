#pragma once
// What the simulator does on one scripted connection. The steps speak in
// relay terms (data message, text, ping, close), not in transport terms, so
// that the WebSocket and the QUIC endpoint run the same scripts; the few
// that only one transport can carry say so.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "relay/l2_message.hpp"

namespace ladderscope::relay_sim {

// How a data message travels. The WebSocket has one way (a binary frame);
// over QUIC `any` means a datagram, or a stream for a message too large for
// one datagram.
enum class Carrier { any, datagram, stream };

namespace step {

// One data message, encoded as the relay encodes it.
struct SendEnvelope {
    L2Envelope envelope;
    Carrier carrier = Carrier::any;
};
// A data message of arbitrary bytes (garbage, truncated, oversized).
struct SendBinary {
    std::vector<std::uint8_t> bytes;
    Carrier carrier = Carrier::any;
};
// QUIC only: one unidirectional stream holding `declared_length` as its
// 4-byte length field, then `bytes` (which need not be that long).
struct SendStreamFrame {
    std::uint32_t declared_length = 0;
    std::vector<std::uint8_t> bytes;
};
// A text frame, e.g. {"type":"Ping"}. The QUIC relay has no text messages:
// there the step sends nothing.
struct SendText {
    std::string text;
};
// A WebSocket ping frame carrying `payload` (WebSocket only).
struct SendPingFrame {
    std::string payload;
};

enum class Inbound {
    subscription,  // a subscribe or subscribe_luld request
    text,          // any text frame (QUIC: any line on the control stream after the auth line)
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

using ScriptStep = std::variant<step::SendEnvelope, step::SendBinary, step::SendStreamFrame, step::SendText,
                                step::SendPingFrame,
                                step::Await, step::Pause, step::Close, step::Drop, step::StreamMarket,
                                step::GoSilent>;

// WebSocket: the HTTP upgrade. QUIC: the answer to the auth line.
enum class Handshake {
    accept,  // normal upgrade or auth (subject to the API key check)
    refuse,  // answer the upgrade request with `refuse_status`; refuse the auth line
    stall,   // accept the connection and never answer anything
};

struct ConnectionScript {
    Handshake handshake = Handshake::accept;
    int refuse_status = 503;
    // QUIC: the line (without its LF) to answer the auth line with, in place
    // of the relay's own acceptance or refusal.
    std::optional<std::string> auth_reply;
    // Tunnel: close the QUIC connection once this many service streams have
    // ended (the next TCP connection then finds it closed).
    std::optional<std::size_t> tunnel_close_after_streams;
    // After the last step the connection stays open until the client leaves.
    std::vector<ScriptStep> steps;
};

}  // namespace ladderscope::relay_sim
