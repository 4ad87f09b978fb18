#pragma once
// The main window as the core drives it: title, always-on-top, close. The
// core calls these on its own thread; each call is queued onto the window's
// thread, and a window already gone turns the call into a refusal.
#include <atomic>
#include <memory>
#include <string>

#include <gtk/gtk.h>

#include "contract/window_handle.hpp"

namespace ladderscope::window::gtk {

class GtkWindowHandle final : public WindowHandle {
public:
    // Follows `window` until it is destroyed. Create on the window's thread.
    explicit GtkWindowHandle(GtkWindow* window);
    ~GtkWindowHandle() override;

    GtkWindowHandle(const GtkWindowHandle&) = delete;
    GtkWindowHandle& operator=(const GtkWindowHandle&) = delete;

    void set_title(std::string title) override;
    // X11 gives no answer to these requests, so once queued they count as
    // done; the only refusal is a window that no longer exists.
    Expected<void> set_always_on_top(bool enabled) override;
    Expected<void> close() override;

private:
    struct State {
        GtkWindow* window = nullptr;  // touched on the window's thread only
        std::atomic<bool> open{true};
    };
    static void on_destroy(GtkWidget* widget, gpointer state);

    std::shared_ptr<State> state_;
    gulong destroy_handler_ = 0;
};

}  // namespace ladderscope::window::gtk
