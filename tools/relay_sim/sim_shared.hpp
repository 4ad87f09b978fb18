#pragma once
// State that the simulator's endpoints share with its public interface.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include <spdlog/logger.h>

#include "tools/relay_sim/connection_record.hpp"
#include "tools/relay_sim/relay_sim.hpp"
#include "tools/relay_sim/script.hpp"

namespace ladderscope::relay_sim {

struct SimShared {
    RelaySimConfig config;
    std::shared_ptr<spdlog::logger> logger;
    std::shared_ptr<RecordBook> records = std::make_shared<RecordBook>();
    std::uint64_t base_seed = 0;
    std::atomic<bool> market_paused{false};  // set from any thread, read by the market sessions
    std::atomic<bool> market_flooding{false};  // likewise: flood whatever the configured rate

    std::mutex scripts_mutex;
    std::deque<ConnectionScript> scripts;

    std::optional<ConnectionScript> next_script() {
        std::lock_guard lock(scripts_mutex);
        if (scripts.empty()) return std::nullopt;
        auto s = std::move(scripts.front());
        scripts.pop_front();
        return s;
    }
};

}  // namespace ladderscope::relay_sim
