#pragma once
// Runs a call that must not block (an open of a FIFO, say) on a thread of its
// own and waits a bounded time for it. A call still running at the deadline
// is a failure; `release` is then called to unblock it (for a FIFO: open its
// other end), so that the test still ends.
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>

namespace ladderscope::testing {

template <class T>
std::optional<T> call_within(std::chrono::milliseconds limit, std::function<T()> call,
                             const std::function<void()>& release) {
    std::packaged_task<T()> task(std::move(call));
    auto result = task.get_future();
    std::thread runner(std::move(task));
    const bool finished = result.wait_for(limit) == std::future_status::ready;
    if (!finished) release();
    runner.join();
    if (!finished) return std::nullopt;
    return result.get();
}

}  // namespace ladderscope::testing
