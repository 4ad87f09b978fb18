// The relay client's per-message work: decode the envelope, check its sequence
// number, dispatch it onto the feed channels (coroutines on one io_context,
// the real bounded channels) while a consumer coroutine applies the depth
// operations to an OrderBook. The target is 2,000,000 depth messages a second
// on one core.
//
// The mix is what a busy symbol's stream looks like: mostly depth inserts,
// updates and deletes across eight venues, some trades and volume updates, and
// an occasional 20-row snapshot.
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <msgpack.hpp>

#include "base/logging.hpp"
#include "book/order_book.hpp"
#include "contract/feed_records.hpp"
#include "relay/dispatch.hpp"
#include "relay/envelope_decoder.hpp"
#include "relay/sequence_tracker.hpp"
#include "tools/l2_encoding/l2_encoder.hpp"

namespace ladderscope {
namespace {

namespace asio = boost::asio;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kBatch = 20000;
const char* const kVenues[] = {"NSDQ", "ARCA", "EDGX", "BATS", "IEX", "MEMX", "CDEL", "GSCO"};

enum class Mix { realistic, depth_only };

struct Stream {
    std::vector<Bytes> messages;
    std::size_t depth_messages = 0;
    std::size_t depth_operations = 0;  // snapshot rows included
};

Stream make_stream(Mix mix) {
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> percent(0, 999);
    std::uniform_int_distribution<int> position(0, 9);
    std::uniform_int_distribution<int> venue(0, 7);
    std::uniform_int_distribution<int> ticks(0, 20);
    std::uniform_int_distribution<int> lots(1, 50);
    Stream s;
    for (std::uint64_t seq = 1; s.messages.size() < kBatch; ++seq) {
        const int roll = mix == Mix::depth_only ? 0 : percent(rng);
        L2Envelope env{seq, {}};
        if (roll < 900) {
            const int p = percent(rng);
            const std::int32_t operation = p < 300 ? 0 : p < 800 ? 1 : 2;
            const bool bid = (p & 1) == 0;
            const double price = bid ? 10.00 - 0.01 * ticks(rng) : 10.01 + 0.01 * ticks(rng);
            env.message = l2::Depth{"ABAT", position(rng), operation, bid ? "bid" : "ask", price, lots(rng) * 100,
                                    kVenues[venue(rng)]};
            ++s.depth_messages;
            ++s.depth_operations;
        } else if (roll < 950) {
            env.message = l2::Trade{"ABAT", "09:30:01.250", 10.005, lots(rng) * 100, kVenues[venue(rng)]};
        } else if (roll < 999) {
            env.message = l2::RtVolume{"ABAT", 1.0e6 + seq, 10.0041};
        } else {
            l2::Snapshot snap{"ABAT", {}, {}};
            for (int i = 0; i < 10; ++i) {
                snap.bids.push_back({i, "bid", 10.00 - 0.01 * i, 100 * (i + 1), kVenues[i % 8]});
                snap.asks.push_back({i, "ask", 10.01 + 0.01 * i, 100 * (i + 1), kVenues[(i + 3) % 8]});
            }
            env.message = std::move(snap);
            s.depth_operations += 20;
        }
        s.messages.push_back(encode_envelope(env));
    }
    return s;
}

const Stream& stream(Mix mix) {
    static const Stream realistic = make_stream(Mix::realistic);
    static const Stream depth_only = make_stream(Mix::depth_only);
    return mix == Mix::realistic ? realistic : depth_only;
}

void BM_DecodeEnvelope(benchmark::State& state) {
    const auto& s = stream(static_cast<Mix>(state.range(0)));
    for (auto _ : state) {
        for (const auto& m : s.messages) {
            auto env = decode_envelope(m);
            benchmark::DoNotOptimize(env);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * s.messages.size()));
}
BENCHMARK(BM_DecodeEnvelope)->Arg(static_cast<int>(Mix::realistic))->Arg(static_cast<int>(Mix::depth_only));

// For comparison: msgpack-cxx unpacking the same bytes into an object zone,
// before any field has been looked at or converted.
void BM_MsgpackObjectUnpackReference(benchmark::State& state) {
    const auto& s = stream(static_cast<Mix>(state.range(0)));
    for (auto _ : state) {
        for (const auto& m : s.messages) {
            auto handle = msgpack::unpack(reinterpret_cast<const char*>(m.data()), m.size());
            benchmark::DoNotOptimize(handle.get().type);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * s.messages.size()));
}
BENCHMARK(BM_MsgpackObjectUnpackReference)->Arg(static_cast<int>(Mix::realistic));

asio::awaitable<void> relay_connection(const Stream& s, FeedSenders senders) {
    SequenceTracker tracker;
    for (const auto& bytes : s.messages) {
        auto env = decode_envelope(bytes);
        if (!env) continue;
        check_sequence(tracker, env->seq, kWsGapText, log::ws_client);
        // As the client does: a coroutine frame only when a channel is full.
        std::optional<bool> delivered = try_dispatch_message(env->message, senders);
        if (!delivered) {
            const bool waited = co_await dispatch_message(env->message, senders);
            delivered = waited;
        }
        if (!*delivered) co_return;
    }
}

// Takes whatever is waiting without suspending, and suspends until a batch
// waits or the channel closes (as the depth forwarder does).
asio::awaitable<void> apply_depth(Receiver<DepthOperation>& rx, OrderBook& book) {
    DepthOperation op;
    for (;;) {
        switch (rx.try_receive(op)) {
            case Receiver<DepthOperation>::Status::value: book.apply_operation(op); break;
            case Receiver<DepthOperation>::Status::empty: co_await rx.wait_for(256); break;
            case Receiver<DepthOperation>::Status::closed: co_return;
        }
    }
}

template <class T>
asio::awaitable<void> discard(Receiver<T>& rx) {
    T value;
    for (;;) {
        switch (rx.try_receive(value)) {
            case Receiver<T>::Status::value: break;
            case Receiver<T>::Status::empty: co_await rx.wait_ready(); break;
            case Receiver<T>::Status::closed: co_return;
        }
    }
}

void BM_DecodeDispatchApply(benchmark::State& state) {
    const auto& s = stream(static_cast<Mix>(state.range(0)));
    asio::io_context ioc;
    OrderBook book("ABAT");
    for (auto _ : state) {
        auto channels = make_feed_channels(ioc.get_executor());
        auto& r = channels.receivers;
        asio::co_spawn(ioc, relay_connection(s, std::move(channels.senders)), asio::detached);
        asio::co_spawn(ioc, apply_depth(r.depth, book), asio::detached);
        asio::co_spawn(ioc, discard(r.trade), asio::detached);
        asio::co_spawn(ioc, discard(r.volume), asio::detached);
        asio::co_spawn(ioc, discard(r.company), asio::detached);
        asio::co_spawn(ioc, discard(r.depth_status), asio::detached);
        asio::co_spawn(ioc, discard(r.luld), asio::detached);
        ioc.run();
        ioc.restart();
    }
    const auto n = static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * s.messages.size()));
    state.counters["depth_msgs"] = benchmark::Counter(n * static_cast<double>(s.depth_messages), benchmark::Counter::kIsRate);
    state.counters["depth_ops"] = benchmark::Counter(n * static_cast<double>(s.depth_operations), benchmark::Counter::kIsRate);
    benchmark::DoNotOptimize(book.update_count());
}
BENCHMARK(BM_DecodeDispatchApply)->Arg(static_cast<int>(Mix::realistic))->Arg(static_cast<int>(Mix::depth_only));

}  // namespace
}  // namespace ladderscope
