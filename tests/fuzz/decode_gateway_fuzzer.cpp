// libFuzzer target for the gateway-message reader: any byte stream, cut into
// frames and decoded at the server versions the client may meet, must give
// messages or error texts, never a crash, hang, leak or undefined behaviour.
// A refused frame length must be one over the limit, and a frame must never
// be handed out before all its bytes are in.
//
// Run: scripts/fuzz [seconds]
//
// The seed corpus in tests/fuzz/corpus/decode_gateway holds one frame of
// every message kind the client reads, as the fake gateway writes them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gateway/tws_fields.hpp"
#include "gateway/tws_messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    using namespace ladderscope;

    // The whole input as one payload, at both ends of the accepted version
    // range and at one between (ASCII-escaped texts, no size rules yet).
    for (const int version : {146, 163, 176}) {
        auto message = tws::decode_message(bytes, version);
        if (!message && message.error().empty()) std::abort();
        if (message) (void)tws::request_id_of(*message);
    }

    // The input as a stream, in two reads split at its first byte's value.
    tws::FrameBuffer frames;
    const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    std::size_t handed_out = 0;
    for (const auto part : {bytes.substr(0, cut), bytes.substr(cut)}) {
        frames.append(part);
        for (;;) {
            auto next = frames.next();
            if (!next) {
                if (next.error().find("exceeds the limit") == std::string::npos) std::abort();
                return 0;
            }
            if (!*next) break;
            handed_out += 4 + (*next)->size();
            if (handed_out > size) std::abort();
            (void)tws::decode_message(**next, 176);
        }
    }
    return 0;
}
