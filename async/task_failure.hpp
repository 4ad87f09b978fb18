#pragma once
// What happens to an exception that escapes a spawned coroutine: it is logged
// at error level with the task's name, never dropped with its exception_ptr.
// A task that ends with operation_aborted after it was cancelled ended the
// way cancellation ends a task, and is not logged.
#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace ladderscope {

enum class TaskCancelled { no, yes };

// Logs the failure held by `failure`, if any (target ladderscope_gui).
void log_task_failure(std::string_view task_name, const std::exception_ptr& failure,
                      TaskCancelled cancelled = TaskCancelled::no) noexcept;

// A completion token for co_spawn in place of `detached`: logs an escaped
// exception with the task's name and ignores any result.
class LogFailure {
public:
    explicit LogFailure(std::string task_name) : name_(std::move(task_name)) {}

    template <typename... Result>
    void operator()(const std::exception_ptr& failure, Result&&...) const noexcept {
        log_task_failure(name_, failure);
    }

private:
    std::string name_;
};

}  // namespace ladderscope
