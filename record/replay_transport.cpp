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
#include <boost/unordered/unordered_flat_map.hpp>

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
    // Logs the count of damaged blocks not told one by one, if it grew.
    void log_untold_damage();

private:
    asio::awaitable<bool> deliver(const Record& record);
    asio::awaitable<bool> send_depth(DepthOperation op);
    asio::awaitable<bool> wait_marks_taken();
    asio::awaitable<bool> apply_keyframe(const Keyframe& keyframe);
    // The next record in `record_` (nullptr at the end); the file is read on
    // the worker.
    asio::awaitable<void> advance();
    // Reading from the start of blocks_[block].
    asio::awaitable<void> start_at(std::size_t block);
    asio::awaitable<bool> seek(std::int64_t t_ns);
    void log_new_warnings();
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
    OrderBook shadow_;  // the rows this replay has put in the session's book
    std::optional<RecordCursor> cursor_;
    const Record* record_ = nullptr;  // the next record to play, from cursor_
    // What the session was last sent of these, so that a keyframe repeats
    // none of them.
    VolumeRecord last_volume_;
    std::optional<CompanyMessage> last_company_;
    std::optional<LuldBand> last_luld_;
    std::size_t warnings_logged_ = 0;
    std::uint64_t untold_logged_ = 0;
    bool after_step_ = false;  // the last record played was a step's
    Clock::time_point base_wall_;
    std::int64_t base_t_ = 0;
    double base_speed_ = 1.0;
    std::optional<std::int64_t> paused_at_;  // the replay clock when a pause began
    // Last: its destructor waits for a read in progress, which uses cursor_.
    BlockingWorker worker_;
};

void Player::log_new_warnings() {
    const auto& warnings = reader_->warnings();
    for (; warnings_logged_ < warnings.size(); ++warnings_logged_) {
        const auto& w = warnings[warnings_logged_];
        // The count of the rest grows as they are read: told once, at the end.
        if (w.kind == WarningKind::more_damage) continue;
        log::target(log::gui).warn("Replay of {}: {}", start_.path.filename().string(), w.text);
    }
}

void Player::log_untold_damage() {
    const std::uint64_t untold = reader_->untold_damage();
    if (untold == untold_logged_) return;
    untold_logged_ = untold;
    for (const auto& w : reader_->warnings()) {
        if (w.kind == WarningKind::more_damage) {
            log::target(log::gui).warn("Replay of {}: {}", start_.path.filename().string(), w.text);
        }
    }
}

asio::awaitable<void> Player::advance() {
    if (!cursor_->ready()) {
        auto fill = [reader = reader_, cursor = &*cursor_]() {
            cursor->fill();
            return true;
        };
        (void)co_await worker_.run(std::move(fill));
        log_new_warnings();
    }
    record_ = cursor_->next();
}

asio::awaitable<void> Player::start_at(std::size_t block) {
    cursor_.emplace(reader_->records(block));
    co_await advance();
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
    // The session's book becomes the keyframe's: rows it does not hold go,
    // rows that differ are put in; rows that match stay untouched (a sound
    // recording's keyframe matches the book played up to it).
    for (const Side side : {Side::bid, Side::ask}) {
        const auto& rows = side == Side::bid ? k.bids : k.asks;
        boost::unordered_flat_map<std::int32_t, const KeyframeRow*> wanted;
        wanted.reserve(rows.size());
        for (const auto& row : rows) {
            if (row.size != 0) wanted.emplace(row.position, &row);
        }
        for (const auto& [position, entry] : shadow_.rows_by_position(side)) {
            const auto it = wanted.find(position);
            if (it != wanted.end()) {
                const KeyframeRow& row = *it->second;
                if (row.market_maker == entry.market_maker && row.price == entry.price && row.size == entry.size) {
                    wanted.erase(it);
                }
                continue;
            }
            DepthOperation gone{entry.market_maker, entry.price, 0, position, side, DepthAction::remove};
            const bool sent = co_await send_depth(std::move(gone));
            if (!sent) co_return false;
        }
        for (const auto& row : rows) {
            if (!wanted.contains(row.position)) continue;
            DepthOperation op{row.market_maker, row.price, row.size, row.position, side, DepthAction::insert};
            const bool sent = co_await send_depth(std::move(op));
            if (!sent) co_return false;
        }
    }
    // What the session was last sent stands; a keyframe met in play
    // usually repeats it.
    if ((k.volume.total_volume > 0 || k.volume.vwap > 0) && k.volume != last_volume_) {
        last_volume_ = k.volume;
        const bool sent = co_await s.volume.send(k.volume);
        if (!sent) co_return false;
    }
    if (k.company && *k.company && k.company != last_company_) {
        last_company_ = k.company;
        const bool sent = co_await s.company.send(*k.company);
        if (!sent) co_return false;
    }
    if (k.luld && k.luld != last_luld_) {
        last_luld_ = k.luld;
        const bool sent = co_await s.luld.send(*k.luld);
        if (!sent) co_return false;
    }
    // The statistics and the tape go on from the keyframe's, once its book
    // is in; trades played after it go on that tape.
    auto& control = *start_.control;
    control.marks.push_back(ReplayMark{ReplayMark::Kind::restore, control.depth_sent, 1, k.stats, k.tape});
    const bool taken = co_await wait_marks_taken();
    if (!taken) co_return false;
    co_return true;
}

asio::awaitable<bool> Player::deliver(const Record& record) {
    auto& s = start_.senders;
    auto& health = *start_.health;
    if (const auto* d = std::get_if<RecordedDepth>(&record)) co_return co_await send_depth(d->operation);
    if (std::holds_alternative<RecordedTick>(record)) {
        auto& control = *start_.control;
        if (control.recorded_ticks) {
            auto& marks = control.marks;
            if (!marks.empty() && marks.back().kind == ReplayMark::Kind::tick &&
                marks.back().after_depth == control.depth_sent) {
                ++marks.back().ticks;  // no depth between: one mark for the run
            } else {
                marks.push_back(ReplayMark{ReplayMark::Kind::tick, control.depth_sent, 1, {}, {}});
            }
        }
        co_return true;
    }
    if (const auto* t = std::get_if<RecordedTrade>(&record)) co_return co_await s.trade.send(t->trade);
    if (const auto* v = std::get_if<RecordedVolume>(&record)) {
        last_volume_ = v->volume;
        co_return co_await s.volume.send(v->volume);
    }
    if (const auto* c = std::get_if<RecordedCompany>(&record)) {
        last_company_ = c->company;
        co_return co_await s.company.send(c->company);
    }
    if (const auto* st = std::get_if<RecordedDepthStatus>(&record)) co_return co_await s.depth_status.send(st->text);
    if (const auto* l = std::get_if<RecordedLuld>(&record)) {
        last_luld_ = l->band;
        co_return co_await s.luld.send(l->band);
    }
    if (const auto* h = std::get_if<RecordedHealth>(&record)) {
        switch (h->change) {
            case HealthChange::gap: health.note_gap(h->missed); break;
            case HealthChange::reconnect: health.note_reconnect(); break;
            case HealthChange::link: health.link = h->link; break;
            case HealthChange::lost:
                // Shown as a gap; the keyframe that follows the loss sets
                // the state again, as every keyframe does.
                health.note_gap(h->missed);
                break;
        }
        co_return true;
    }
    // Every keyframe met sets the state, in play as in a seek: the replay
    // shows one state at one time however it got there.
    if (const auto* k = std::get_if<Keyframe>(&record)) co_return co_await apply_keyframe(*k);
    co_return true;  // the header does not come as a record
}

asio::awaitable<bool> Player::seek(std::int64_t t_ns) {
    auto& control = *start_.control;
    // The latest keyframe at or before the time that reads sound; a damaged
    // one is passed over for the one before it, as play passes over it.
    bool found = false;
    for (std::size_t i = blocks_.size(); !found && i-- > 0;) {
        if (blocks_[i].kind != BlockKind::keyframe || blocks_[i].first_t_ns > t_ns) continue;
        co_await start_at(i);
        found = record_ && cursor_->block() == i && std::holds_alternative<Keyframe>(*record_);
    }
    if (!found) {
        // From the recording's start with an empty state.
        const Keyframe empty;  // named: no temporary into a coroutine inside co_await (g++ 12)
        const bool cleared = co_await apply_keyframe(empty);
        if (!cleared) co_return false;
        co_await start_at(0);
    }
    // Everything up to the wanted time, as fast as the session takes it.
    // Keyframes that open the recording (before any other record) are the
    // state it started from, whatever their time.
    bool opening = !found;
    while (record_) {
        const Record& r = *record_;
        opening = opening && std::holds_alternative<Keyframe>(r);
        if (!opening && time_of(r) > t_ns) break;
        const std::int64_t t = time_of(r);
        const bool delivered = co_await deliver(r);
        if (!delivered) co_return false;
        control.position_ns = std::min(t, t_ns);
        co_await advance();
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
    // The clock starts now, before the first read: the replay began when it was started.
    rebase(control.position_ns);
    log_new_warnings();
    co_await start_at(0);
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
        if (!record_) {
            if (!control.ended) {
                control.ended = true;
                control.position_ns = control.duration_ns;
                log_untold_damage();
                log::target(log::gui).info("Replay of {} played to its end", start_.path.filename().string());
                control.changed.notify_all();
            }
            co_await wait_any(stop.wait_changed(), control.changed.wait_quiet());
            continue;
        }
        const Record& r = *record_;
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
        const std::int64_t t = time_of(r);
        const bool delivered = co_await deliver(r);
        if (!delivered) co_return;  // the session is gone
        control.position_ns = std::max(control.position_ns, t);
        co_await advance();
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
        player->log_untold_damage();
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
