#pragma once
// What a bad network path does to each packet or chunk that crosses it:
// random loss, a delay with jitter, and now and then a packet held back so
// that later ones overtake it. Decisions come from a seeded generator, so a
// run can be repeated; the impairment can be switched off and on again.
#include <chrono>
#include <cstdint>
#include <random>
#include <string>

namespace ladderscope::impair {

struct ImpairmentConfig {
    double loss_percent = 0.0;               // each datagram, independently
    std::chrono::milliseconds delay{0};      // one way
    std::chrono::milliseconds jitter{0};     // uniform in [-jitter, +jitter]; the delay never goes below 0
    double reorder_percent = 0.0;            // datagrams held back behind those that follow them
    std::chrono::milliseconds reorder_hold{25};  // how much longer a held-back datagram waits
    std::uint64_t seed = 1;
};

// The fate of one datagram.
struct DatagramFate {
    bool dropped = false;
    bool held_back = false;  // reordered on purpose (jitter alone reorders too)
    std::chrono::microseconds delay{0};
};

enum class PathState { impaired, clean };

class Impairment {
public:
    explicit Impairment(ImpairmentConfig config);

    // Draws the fate of the next datagram; a clean path drops none and
    // delays none.
    DatagramFate next_datagram();
    // The delay of the next chunk of a byte stream (nothing is ever lost or
    // reordered there: the stream's order is kept by whoever sends).
    std::chrono::microseconds next_chunk_delay();

    void set_state(PathState state) { state_ = state; }
    PathState state() const { return state_; }
    const ImpairmentConfig& config() const { return config_; }

private:
    std::chrono::microseconds draw_delay();

    ImpairmentConfig config_;
    std::mt19937_64 rng_;
    PathState state_ = PathState::impaired;
};

// In plain words, e.g. "2 % loss, 10 ms ± 5 ms delay, 1 % reordering";
// "no impairment" when it does nothing.
std::string describe(const ImpairmentConfig& config);

}  // namespace ladderscope::impair
