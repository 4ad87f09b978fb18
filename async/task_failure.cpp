#include "async/task_failure.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "base/logging.hpp"

namespace ladderscope {

void log_task_failure(std::string_view task_name, const std::exception_ptr& failure,
                      TaskCancelled cancelled) noexcept {
    if (!failure) return;
    try {
        std::rethrow_exception(failure);
    } catch (const boost::system::system_error& e) {
        if (cancelled == TaskCancelled::yes && e.code() == boost::asio::error::operation_aborted) return;
        log::target(log::gui).error("task `{}` ended with an error: {}", task_name, e.what());
    } catch (const std::exception& e) {
        log::target(log::gui).error("task `{}` ended with an error: {}", task_name, e.what());
    } catch (...) {
        log::target(log::gui).error("task `{}` ended with an error that is not an exception type", task_name);
    }
}

}  // namespace ladderscope
