#include "record/replay_transport.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "async/blocking_worker.hpp"
#include "async/wait_any.hpp"
#include "base/logging.hpp"
#include "book/order_book.hpp"
#include "record/recording_reader.hpp"

namespace ladderscope {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// Waits on `timer` for `span` of the steady clock; a cancelled wait just ends early.
asio::awaitable<void> sleep_for(asio::steady_timer& timer, Clock::duration span) {
    timer.expires_after(span);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

class Player {
public:
    Player(ReplayStart start, std::shared_ptr<RecordingReader> reader, std::vector<BlockEntry> blocks)
        : start_(std::move(start)), reader_(std::move(reader)), blocks_(std::move(blocks)) {}

    asio::awaitable<void> run();

private:
    asio::awaitable<bool> deliver(const Record& record);
    asio::awaitable<bool> send_depth(DepthOperation op);
    asio::awaitable<bool> wait_marks_taken();
    asio::awaitable<bool> apply_keyframe(const Keyframe& keyframe);
    asio::awaitable<bool> load_block(std::size_t index);
    asio::awaitable<bool> seek(std::int64_t t_ns);
    // The replay clock reads `t` now and runs on at the control's speed.
    void rebase(std::int64_t t) {
        base_wall_ = start_.clock();
        base_t_ = t;
        base_speed_ = start_.control->speed;
    }
    // Where the replay clock stands, between the last record played and the
    // next one due (a clock that ran as fast as possible stands at the last).
    std::int64_t replay_time(std::int64_t next_t) const {
        const auto& control = *start_.control;
        if (base_speed_ <= 0) return control.position_ns;
        const auto ran = std::chrono::duration_cast<std::chrono::nanoseconds>(start_.clock() - base_wall_).count();
        const auto t = base_t_ + static_cast<std::int64_t>(static_cast<double>(ran) * base_speed_);
        return std::max(control.position_ns, std::min(t, next_t));
    }

    ReplayStart start_;
    std::shared_ptr<RecordingReader> reader_;
    std::vector<BlockEntry> blocks_;
    BlockingWorker worker_;
    OrderBook shadow_;  // the rows this replay has put in the session's book
    std::vector<Record> records_;
    std::size_t at_ = 0;
    std::size_t next_block_ = 0;
    bool keyframe_applied_ = false;  // the first one met in play order sets the state
    bool after_step_ = false;        // the last record played was a step's
    Clock::time_point base_wall_;
    std::int64_t base_t_ = 0;
    double base_speed_ = 1.0;
    std::optional<std::int64_t> paused_at_;  // the replay clock when a pause began
};

asio::awaitable<bool> Player::load_block(std::size_t index) {
    auto read = [reader = reader_, index]() { return reader->read_block(index); };
    records_ = co_await worker_.run(std::move(read));
    at_ = 0;
    next_block_ = index + 1;
    co_return true;
}

asio::awaitable<bool> Player::send_depth(DepthOperation op) {
    shadow_.apply_operation(op);
    ++start_.control->depth_sent;
    co_return co_await start_.senders.depth.send(std::move(op));
}

asio::awaitable<bool> Player::wait_marks_taken() {
    auto& control = *start_.control;
    auto& stop = start_.stop;
    while (!control.marks.empty()) {
        if (stop.has_changed() && stop.mark_seen()) co_return false;
        co_await wait_any(stop.wait_changed(), control.changed.wait_quiet());
    }
    co_return true;
}

asio::awaitable<bool> Player::apply_keyframe(const Keyframe& k) {
    auto& s = start_.senders;
    // The trades played so far are on the page's tape before the keyframe's
    // tape replaces it.
    co_await wait_any(start_.stop.wait_changed(), s.trade.wait_taken());
    // Whatever this replay put in the book goes first: a seek lands on the
    // keyframe's book alone.
    for (const Side side : {Side::bid, Side::ask}) {
        for (const auto& [position, entry] : shadow_.rows_by_position(side)) {
            DepthOperation gone{entry.market_maker, entry.price, 0, position, side, DepthAction::remove};
            const bool sent = co_await send_depth(std::move(gone));
            if (!sent) co_return false;
        }
    }
    for (const Side side : {Side::bid, Side::ask}) {
        for (const auto& row : side == Side::bid ? k.bids : k.asks) {
            DepthOperation op{row.market_maker, row.price, row.size, row.position, side, DepthAction::insert};
            const bool sent = co_await send_depth(std::move(op));
            if (!sent) co_return false;
        }
    }
    if (k.volume.total_volume > 0 || k.volume.vwap > 0) {
        const bool sent = co_await s.volume.send(k.volume);
        if (!sent) co_return false;
    }
    if (k.company && *k.company) {
        const bool sent = co_await s.company.send(*k.company);
        if (!sent) co_return false;
    }
    if (k.luld) {
        const bool sent = co_await s.luld.send(*k.luld);
        if (!sent) co_return false;
    }
    // The statistics and the tape go on from the keyframe's, once its book
    // is in; trades played after it go on that tape.
    auto& control = *start_.control;
    control.marks.push_back(ReplayMark{ReplayMark::Kind::restore, control.depth_sent, k.stats, k.tape});
    const bool taken = co_await wait_marks_taken();
    if (!taken) co_return false;
    keyframe_applied_ = true;
    co_return true;
}

asio::awaitable<bool> Player::deliver(const Record& record) {
    auto& s = start_.senders;
    auto& health = *start_.health;
    if (const auto* d = std::get_if<RecordedDepth>(&record)) co_return co_await send_depth(d->operation);
    if (std::holds_alternative<RecordedTick>(record)) {
        auto& control = *start_.control;
        if (control.recorded_ticks) {
            control.marks.push_back(ReplayMark{ReplayMark::Kind::tick, control.depth_sent, {}, {}});
        }
        co_return true;
    }
    if (const auto* t = std::get_if<RecordedTrade>(&record)) co_return co_await s.trade.send(t->trade);
    if (const auto* v = std::get_if<RecordedVolume>(&record)) co_return co_await s.volume.send(v->volume);
    if (const auto* c = std::get_if<RecordedCompany>(&record)) co_return co_await s.company.send(c->company);
    if (const auto* st = std::get_if<RecordedDepthStatus>(&record)) co_return co_await s.depth_status.send(st->text);
    if (const auto* l = std::get_if<RecordedLuld>(&record)) co_return co_await s.luld.send(l->band);
    if (const auto* h = std::get_if<RecordedHealth>(&record)) {
        switch (h->change) {
            case HealthChange::gap: health.note_gap(h->missed); break;
            case HealthChange::reconnect: health.note_reconnect(); break;
            case HealthChange::link: health.link = h->link; break;
            case HealthChange::lost:
                // Shown as a gap; the keyframe that follows the loss sets
                // the state again, as the first one did.
                health.note_gap(h->missed);
                keyframe_applied_ = false;
                break;
        }
        co_return true;
    }
    if (const auto* k = std::get_if<Keyframe>(&record)) {
        // Keyframes are for seeking; only the first one met sets the state
        // (the state the session had when the recording started).
        if (!keyframe_applied_) co_return co_await apply_keyframe(*k);
        co_return true;
    }
    co_return true;  // the header does not come as a record
}

asio::awaitable<bool> Player::seek(std::int64_t t_ns) {
    auto& control = *start_.control;
    // The latest keyframe block at or before the time (blocks are in time order).
    std::size_t from = 0;
    bool found = false;
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        if (blocks_[i].first_t_ns > t_ns) break;
        if (blocks_[i].kind == BlockKind::keyframe) {
            from = i;
            found = true;
        }
    }
    // Before the first keyframe (the recording's start, a hair after its
    // header): from the first keyframe, the state the recording started from.
    for (std::size_t i = 0; !found && i < blocks_.size(); ++i) {
        if (blocks_[i].kind == BlockKind::keyframe) {
            from = i;
            found = true;
        }
    }
    keyframe_applied_ = false;
    if (!found) {
        // Before the first keyframe: from the start, with an empty book.
        const Keyframe empty;  // named: no temporary into a coroutine inside co_await (g++ 12)
        const bool cleared = co_await apply_keyframe(empty);
        if (!cleared) co_return false;
        keyframe_applied_ = false;
    }
    co_await load_block(from);
    // The keyframe sets the state whatever its time; a damaged one was
    // skipped by the reader, and the records after it play from the book
    // as it stands.
    if (found && at_ < records_.size() && std::holds_alternative<Keyframe>(records_[at_])) {
        const bool applied = co_await apply_keyframe(std::get<Keyframe>(records_[at_]));
        if (!applied) co_return false;
        ++at_;
    }
    // Everything up to the wanted time, as fast as the session takes it.
    for (;;) {
        if (at_ == records_.size()) {
            if (next_block_ >= blocks_.size()) break;
            co_await load_block(next_block_);
            continue;
        }
        const Record& r = records_[at_];
        if (time_of(r) > t_ns) break;
        const bool delivered = co_await deliver(r);
        if (!delivered) co_return false;
        control.position_ns = time_of(r);
        ++at_;
    }
    control.position_ns = t_ns;
    control.ended = false;
    rebase(t_ns);
    if (paused_at_) paused_at_ = t_ns;
    co_return true;
}

asio::awaitable<void> Player::run() {
    auto& control = *start_.control;
    auto& stop = start_.stop;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    rebase(control.position_ns);
    for (;;) {
        if (stop.has_changed()) {
            if (stop.mark_seen()) co_return;
            continue;
        }
        if (control.seek_to_ns) {
            const auto t = *std::exchange(control.seek_to_ns, std::nullopt);
            const bool sought = co_await seek(t);
            if (!sought) co_return;
            control.changed.notify_all();
            continue;
        }
        if (at_ == records_.size()) {
            if (next_block_ < blocks_.size()) {
                co_await load_block(next_block_);
                continue;
            }
            if (!control.ended) {
                control.ended = true;
                control.position_ns = control.duration_ns;
                log::target(log::gui).info("Replay of {} played to its end", start_.path.filename().string());
                control.changed.notify_all();
            }
            co_await wait_any(stop.wait_changed(), control.changed.wait_quiet());
            continue;
        }
        const Record& r = records_[at_];
        // A tick right after a stepped record goes with it: the step shows
        // what the recorded session showed after that record.
        const bool carried = control.paused && after_step_ && std::holds_alternative<RecordedTick>(r);
        const bool stepping = control.paused && (control.steps > 0 || carried);
        after_step_ = false;
        if (control.paused && !stepping) {
            // The clock stops where it stands and goes on from there.
            if (!paused_at_) paused_at_ = replay_time(time_of(r));
            co_await wait_any(stop.wait_changed(), control.changed.wait_quiet());
            continue;
        }
        if (!control.paused && paused_at_) {
            rebase(std::max(*std::exchange(paused_at_, std::nullopt), control.position_ns));
        }
        if (!stepping && control.speed > 0) {
            // A new speed paces on from where the clock stands.
            if (control.speed != base_speed_) rebase(replay_time(time_of(r)));
            const auto offset = std::chrono::nanoseconds(
                static_cast<std::int64_t>(static_cast<double>(time_of(r) - base_t_) / base_speed_));
            const auto due = base_wall_ + offset;
            if (const auto now = start_.clock(); now < due) {
                const Clock::duration left = due - now;
                co_await wait_any(stop.wait_changed(), control.changed.wait_quiet(), sleep_for(timer, left));
                continue;
            }
        } else if (!stepping && base_speed_ > 0) {
            rebase(control.position_ns);  // as fast as possible: the clock follows the records
        }
        const bool delivered = co_await deliver(r);
        if (!delivered) co_return;  // the session is gone
        control.position_ns = std::max(control.position_ns, time_of(r));
        ++at_;
        if (stepping) {
            if (!carried) --control.steps;
            after_step_ = true;
            control.changed.notify_all();
        }
    }
}

// The player's task: it owns the player, and a failure ends the replay with
// a log line rather than unseen.
asio::awaitable<void> play(std::shared_ptr<Player> player) {
    try {
        co_await player->run();
    } catch (const std::exception& e) {
        log::target(log::gui).error("Replay stopped: {}", e.what());
    }
}

}  // namespace

asio::awaitable<Expected<ReplayOpened>> open_replay(ReplayStart start) {
    auto worker = std::make_shared<BlockingWorker>();
    auto open = [path = start.path]() -> Expected<std::shared_ptr<RecordingReader>> {
        auto reader = RecordingReader::open(path);
        if (!reader) return make_error(reader.error());
        return std::make_shared<RecordingReader>(std::move(*reader));
    };
    auto opened = co_await worker->run(std::move(open));
    if (!opened) co_return make_error(opened.error());
    auto reader = std::move(*opened);
    for (const auto& w : reader->warnings()) {
        log::target(log::gui).warn("Replay of {}: {}", start.path.filename().string(), w.text);
    }
    const auto& header = reader->header();
    std::vector<BlockEntry> blocks;
    for (const auto& b : reader->blocks()) {
        if (b.kind != BlockKind::index) blocks.push_back(b);
    }
    auto& control = *start.control;
    control.wall_start_ns = header.wall_start_ns;
    control.duration_ns = blocks.empty() ? 0 : blocks.back().last_t_ns;
    control.position_ns = 0;
    control.ended = false;
    control.recorded_ticks = header.format_version >= kFirstFormatWithTicks;
    ReplayOpened result{header.symbol, header.protocol, header.depth};

    const auto ex = co_await asio::this_coro::executor;
    auto player = std::make_shared<Player>(std::move(start), std::move(reader), std::move(blocks));
    asio::co_spawn(ex, play(std::move(player)), asio::detached);
    co_return result;
}

}  // namespace ladderscope
