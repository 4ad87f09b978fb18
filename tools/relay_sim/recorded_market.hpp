#pragma once
// A recording's market as the relay would have sent it: the first keyframe's
// book as a snapshot, then every depth operation, trade, volume record,
// company message, depth status and LULD band in recording order, each with
// its receive time. Later keyframes, feed-health changes and any record that
// is not a feed record are left out (and counted).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "relay/l2_message.hpp"

namespace ladderscope::relay_sim {

struct RecordedMessage {
    std::int64_t t_ns = 0;  // the record's receive time
    L2Message message;
};

struct RecordedMarket {
    std::filesystem::path path;
    std::string symbol;    // of the recorded session
    std::string protocol;  // "ws", "quic", "quic-tunnel", "direct", ...
    // The messages in recording order; the first is the snapshot of the
    // first keyframe when the recording has one.
    std::vector<RecordedMessage> messages;
    std::uint64_t depth_operations = 0;   // what a client makes of `messages` (a snapshot: one per row)
    std::uint64_t records_skipped = 0;    // later keyframes, health, kinds this simulator does not send
    // Company records without details ("no details found"): the relay's
    // message always carries them, so these are left out too.
    std::uint64_t companies_without_details = 0;
    std::int64_t first_t_ns = 0;  // of the first message
    std::int64_t last_t_ns = 0;   // of the last message
    // The book once every message is applied: bids and asks by position.
    l2::Snapshot final_book;
    // What the reader noticed (a cut or damaged file), as texts.
    std::vector<std::string> warnings;
};

// Reads the whole recording. The error says why the file is not a
// recording, or cannot be read.
Expected<RecordedMarket> load_recorded_market(const std::filesystem::path& path);

// How a replay is paced: at the records' receive times, or as fast as the
// client takes the messages.
enum class ReplayPace { recorded, flat };

}  // namespace ladderscope::relay_sim
