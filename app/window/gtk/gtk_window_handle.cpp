#include "app/window/gtk/gtk_window_handle.hpp"

#include "app/window/gtk/main_thread.hpp"
#include "app/window/window_policy.hpp"

namespace ladderscope::window::gtk {
namespace {

constexpr const char* kWindowGone = window_gone_text;  // every shell's (window_policy.hpp)

}  // namespace

GtkWindowHandle::GtkWindowHandle(GtkWindow* window) : state_(std::make_shared<State>()) {
    state_->window = window;
    destroy_handler_ = g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), state_.get());
}

GtkWindowHandle::~GtkWindowHandle() {
    if (state_->window) g_signal_handler_disconnect(state_->window, destroy_handler_);
    state_->window = nullptr;
    state_->open = false;
}

void GtkWindowHandle::on_destroy(GtkWidget*, gpointer data) {
    auto* state = static_cast<State*>(data);
    state->window = nullptr;
    state->open = false;
}

void GtkWindowHandle::set_title(std::string title) {
    post_to_main([weak = std::weak_ptr<State>(state_), title = std::move(title)] {
        if (auto state = weak.lock(); state && state->window) gtk_window_set_title(state->window, title.c_str());
    });
}

Expected<void> GtkWindowHandle::set_always_on_top(bool enabled) {
    if (!state_->open) return make_error(kWindowGone);
    post_to_main([weak = std::weak_ptr<State>(state_), enabled] {
        if (auto state = weak.lock(); state && state->window) gtk_window_set_keep_above(state->window, enabled);
    });
    return {};
}

Expected<void> GtkWindowHandle::close() {
    if (!state_->open) return make_error(kWindowGone);
    post_to_main([weak = std::weak_ptr<State>(state_)] {
        if (auto state = weak.lock(); state && state->window) gtk_window_close(state->window);
    });
    return {};
}

}  // namespace ladderscope::window::gtk
