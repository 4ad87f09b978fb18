#include "record/recording_writer.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "record/block_codec.hpp"
#include "record/record_codec.hpp"
#include "record/record_queue.hpp"
#include "record/recording_file.hpp"

namespace ladderscope {
namespace {

using Clock = std::chrono::steady_clock;

// The writer thread drains the queue at least this often; the producer wakes
// it early only when a quarter of the queue is used, so a steady feed costs
// the producer no system call.
constexpr std::chrono::milliseconds kDrainPeriod{10};
// Index blocks are cut at this size before compression.
constexpr std::size_t kIndexBlockBytes = 1024 * 1024;

// A queue slot: the records that come by the million inline, any other
// boxed, so that a slot is a fraction of a whole Record (which a keyframe's
// room makes large) and a push moves as little as it can.
using QueuedRecord = std::variant<RecordedDepth, RecordedTrade, std::unique_ptr<Record>>;

Record unqueued(QueuedRecord&& queued) {
    if (auto* depth = std::get_if<RecordedDepth>(&queued)) return std::move(*depth);
    if (auto* trade = std::get_if<RecordedTrade>(&queued)) return std::move(*trade);
    return std::move(**std::get_if<std::unique_ptr<Record>>(&queued));
}

}  // namespace

struct RecordingWriter::Impl {
    Impl(std::unique_ptr<RecordingSink> s, RecordingHeader h, RecordingWriterOptions o)
        : options(o), sink(std::move(s)), header(std::move(h)), queue(o.queue_capacity), builder(o.zstd_level) {
        wake_at = std::max<std::size_t>(1, queue.capacity() / 4);
        thread = std::thread([this] { run(); });
    }

    // ---- the producer's side ----

    bool push(QueuedRecord& record) {
        return push_with([&] { return queue.try_push(record); });
    }

    // Queues by `try_queue` (true when the record went in), then wakes the
    // writer if it is due.
    template <class TryQueue>
    bool push_with(TryQueue&& try_queue) {
        if (stopping.load(std::memory_order_relaxed)) return false;
        if (!try_queue()) {
            lost.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        // The writer is woken early only once a quarter is used. The
        // producer's own view of the fill is never below the true one, so
        // below that mark (nearly always) a push costs no fence and reads
        // nothing the writer writes.
        if (queue.fill_last_seen_by_producer() < wake_at || queue.fill_seen_by_producer() < wake_at) return true;
        // Pairs with the fence in wait(): either the writer sees this record
        // before it sleeps, or this sees that it sleeps.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (sleeping.load(std::memory_order_relaxed)) {
            std::lock_guard lock(mutex);
            wake.notify_one();
        }
        return true;
    }

    Expected<void> close() {
        if (!stopping.exchange(true)) {
            {
                std::lock_guard lock(mutex);
                wake.notify_one();
            }
            thread.join();
        }
        std::lock_guard lock(error_mutex);
        if (first_error) return make_error(*first_error);
        return {};
    }

    // ---- the writer thread ----

    void run() {
        if (auto opened = sink->open(); !opened) {
            fail(opened.error());
        } else {
            write(encode_file_start(header));
        }
        for (;;) {
            const bool stop = stopping.load(std::memory_order_acquire);
            QueuedRecord record;
            while (queue.try_pop(record)) take(unqueued(std::move(record)));
            if (stop) break;  // everything pushed before close() has been taken
            if (!builder.empty() && Clock::now() - first_waiting >= options.flush_after) write_block(BlockKind::data);
            wait();
        }
        if (!builder.empty()) write_block(BlockKind::data);
        write_index();
        if (auto closed = sink->close(); !closed) fail(closed.error());
    }

    void wait() {
        std::unique_lock lock(mutex);
        sleeping.store(true, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (queue.size() < wake_at && !stopping.load(std::memory_order_relaxed)) {
            auto period = std::min<Clock::duration>(kDrainPeriod, options.flush_after);
            if (!builder.empty()) {
                period = std::min<Clock::duration>(period, first_waiting + options.flush_after - Clock::now());
            }
            if (period > Clock::duration::zero()) wake.wait_for(lock, period);
        }
        sleeping.store(false, std::memory_order_relaxed);
    }

    void take(Record record) {
        if (failed) {
            lost.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        if (kind_of(record) == RecordKind::header || !texts_are_utf8(record)) {
            refused.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        const bool keyframe = kind_of(record) == RecordKind::keyframe;
        if (keyframe && !builder.empty()) write_block(BlockKind::data);
        BlockAdd added = builder.add(record);
        if (added == BlockAdd::full) {
            write_block(BlockKind::data);
            added = builder.add(record);
        }
        if (added == BlockAdd::too_large) {
            refused.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        if (keyframe) {
            write_block(BlockKind::keyframe);
        } else if (builder.count() == 1) {
            first_waiting = Clock::now();
        }
        if (!keyframe && builder.bytes() >= options.block_bytes) write_block(BlockKind::data);
    }

    void write_block(BlockKind kind) {
        const std::size_t records = builder.count();
        auto header_of_block = builder.finish(kind, block);
        if (!header_of_block) {
            fail(header_of_block.error());
            lost.fetch_add(records, std::memory_order_relaxed);
            return;
        }
        const BlockHeader& h = *header_of_block;
        const std::uint64_t at = offset;
        if (write(block)) entries.push_back(BlockEntry{at, kind, h.record_count, h.first_t_ns, h.last_t_ns});
        else lost.fetch_add(records, std::memory_order_relaxed);
    }

    void write_index() {
        if (failed) return;
        Trailer trailer;
        trailer.index_offset = offset;
        trailer.entry_count = entries.size();
        for (const auto& entry : entries) {
            if (builder.add(entry) != BlockAdd::added) return fail("the index cannot be made");
            if (builder.bytes() >= kIndexBlockBytes) {
                if (!write_index_block()) return;
                ++trailer.index_blocks;
            }
        }
        if (!builder.empty()) {
            if (!write_index_block()) return;
            ++trailer.index_blocks;
        }
        const auto bytes = encode_trailer(trailer);
        write(bytes);
    }

    bool write_index_block() {
        auto made = builder.finish(BlockKind::index, block);
        if (!made) {
            fail(made.error());
            return false;
        }
        return write(block);
    }

    // Writes `bytes` unless an earlier write failed; false when they were not written.
    bool write(std::span<const std::uint8_t> bytes) {
        if (failed) return false;
        if (auto written = sink->write(bytes); !written) {
            fail(written.error());
            return false;
        }
        offset += bytes.size();
        return true;
    }

    void fail(const std::string& text) {
        failed = true;
        std::lock_guard lock(error_mutex);
        if (!first_error) first_error = text;
    }

    const RecordingWriterOptions options;
    std::unique_ptr<RecordingSink> sink;
    const RecordingHeader header;
    RecordQueue<QueuedRecord> queue;
    std::size_t wake_at = 1;

    std::atomic<bool> stopping{false};
    std::atomic<bool> sleeping{false};
    std::atomic<std::uint64_t> lost{0};
    std::atomic<std::uint64_t> refused{0};
    std::mutex mutex;  // for the wake-up only
    std::condition_variable wake;

    mutable std::mutex error_mutex;
    std::optional<std::string> first_error;

    // The writer thread's own.
    BlockBuilder builder;
    std::vector<std::uint8_t> block;
    std::vector<BlockEntry> entries;
    std::uint64_t offset = 0;
    Clock::time_point first_waiting{};
    bool failed = false;

    std::thread thread;  // last: starts once everything above is made
};

RecordingWriter::RecordingWriter(const std::filesystem::path& path, RecordingHeader header,
                                 RecordingWriterOptions options)
    : RecordingWriter(make_file_sink(path), std::move(header), options) {}

RecordingWriter::RecordingWriter(std::unique_ptr<RecordingSink> sink, RecordingHeader header,
                                 RecordingWriterOptions options)
    : impl_(std::make_unique<Impl>(std::move(sink), std::move(header), options)) {}

RecordingWriter::~RecordingWriter() { (void)impl_->close(); }

bool RecordingWriter::push(Record record) {
    QueuedRecord queued;
    if (auto* depth = std::get_if<RecordedDepth>(&record)) queued = std::move(*depth);
    else if (auto* trade = std::get_if<RecordedTrade>(&record)) queued = std::move(*trade);
    else queued = std::make_unique<Record>(std::move(record));
    return impl_->push(queued);
}

bool RecordingWriter::push(RecordedDepth record) {
    QueuedRecord queued = std::move(record);
    return impl_->push(queued);
}

bool RecordingWriter::push_depth(std::int64_t t_ns, const DepthOperation& operation) {
    auto& queue = impl_->queue;
    return impl_->push_with([&] {
        return queue.try_fill([&](QueuedRecord& slot) {
            if (auto* depth = std::get_if<RecordedDepth>(&slot)) {
                depth->t_ns = t_ns;
                depth->operation = operation;  // the maker's text into the slot's own storage
            } else {
                slot.emplace<RecordedDepth>(RecordedDepth{t_ns, operation});
            }
        });
    });
}

bool RecordingWriter::push(RecordedTrade record) {
    QueuedRecord queued = std::move(record);
    return impl_->push(queued);
}

bool RecordingWriter::has_room(std::size_t count) noexcept {
    return impl_->queue.fill_seen_by_producer() + count <= impl_->queue.capacity();
}

std::uint64_t RecordingWriter::lost() const noexcept { return impl_->lost.load(std::memory_order_relaxed); }

std::uint64_t RecordingWriter::refused() const noexcept { return impl_->refused.load(std::memory_order_relaxed); }

std::optional<std::string> RecordingWriter::error() const {
    std::lock_guard lock(impl_->error_mutex);
    return impl_->first_error;
}

Expected<void> RecordingWriter::close() { return impl_->close(); }

}  // namespace ladderscope
