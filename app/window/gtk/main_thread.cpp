#include "app/window/gtk/main_thread.hpp"

#include <glib.h>

namespace ladderscope::window::gtk {
namespace {

using Work = std::function<void()>;

gboolean run_work(gpointer data) {
    (*static_cast<Work*>(data))();
    return G_SOURCE_REMOVE;
}

void delete_work(gpointer data) { delete static_cast<Work*>(data); }

}  // namespace

void post_to_main(std::function<void()> work) {
    // g_idle_add_full and not g_main_context_invoke_full: the latter runs the
    // work right away on the calling thread when it can acquire the context,
    // which happens whenever the main loop is not iterating.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_work, new Work(std::move(work)), delete_work);
}

void post_to_main_after(std::chrono::milliseconds delay, std::function<void()> work) {
    const auto ms = delay.count() < 0 ? 0u : static_cast<guint>(delay.count());
    g_timeout_add_full(G_PRIORITY_DEFAULT, ms, run_work, new Work(std::move(work)), delete_work);
}

}  // namespace ladderscope::window::gtk
