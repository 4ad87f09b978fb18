#include "app/window/core_runtime.hpp"

#include <exception>

#include "base/logging.hpp"

namespace ladderscope::window {

CoreRuntime::CoreRuntime() : work_(io_.get_executor()), thread_([this] { run(); }) {}

CoreRuntime::~CoreRuntime() {
    work_.reset();
    io_.stop();
    if (thread_.joinable()) thread_.join();
}

void CoreRuntime::run() noexcept {
    for (;;) {
        try {
            io_.run();
            break;
        } catch (const std::exception& e) {
            log::target(log::gui).error("core runtime: unhandled exception: {}", e.what());
        } catch (...) {
            log::target(log::gui).error("core runtime: unhandled exception");
        }
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    ended_cv_.notify_all();
}

bool CoreRuntime::stop(std::chrono::milliseconds limit) {
    work_.reset();
    io_.stop();
    std::unique_lock lock(mutex_);
    if (!ended_cv_.wait_for(lock, limit, [this] { return ended_; })) return false;
    lock.unlock();
    if (thread_.joinable()) thread_.join();
    return true;
}

}  // namespace ladderscope::window
