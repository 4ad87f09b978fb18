/*
 * Keeps the connection records in one vector behind a mutex and wakes waiters after a change.
 * Records are not removed, so an id is its index plus one, and 0 or an id beyond the end is
 * ignored by update.
 */
#include "tools/relay_sim/connection_record.hpp"

namespace ladderscope::relay_sim {

std::uint64_t RecordBook::open() {
    std::lock_guard lock(mutex_);
    ConnectionRecord record;
    record.id = records_.size() + 1;
    record.opened_at = std::chrono::steady_clock::now();
    records_.push_back(std::move(record));
    changed_.notify_all();
    return records_.back().id;
}

void RecordBook::update(std::uint64_t id, const std::function<void(ConnectionRecord&)>& change) {
    {
        std::lock_guard lock(mutex_);
        if (id == 0 || id > records_.size()) return;
        change(records_[id - 1]);
    }
    changed_.notify_all();
}

void RecordBook::end(std::uint64_t id) {
    update(id, [](ConnectionRecord& r) {
        // A second call keeps the first end time.
        if (r.ended) return;
        r.ended = true;
        r.ended_at = std::chrono::steady_clock::now();
    });
}

std::vector<ConnectionRecord> RecordBook::snapshot() const {
    std::lock_guard lock(mutex_);
    return records_;
}

bool RecordBook::wait_for(const RecordsPredicate& pred, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate runs with the mutex held, so it must not call back into the book.
    return changed_.wait_for(lock, timeout, [&] { return pred(records_); });
}

}  // namespace ladderscope::relay_sim
