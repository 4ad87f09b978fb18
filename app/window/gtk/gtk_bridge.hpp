#pragma once
// The bridge on the WebKit side: the page's commands arrive as script
// messages whose promise is answered when the core replies; the core's events
// are queued from its thread and delivered to the page in emit order.
#include <memory>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "app/window/bridge_message.hpp"
#include "app/window/desktop_shell.hpp"
#include "contract/event_emitter.hpp"

namespace ladderscope::window::gtk {

class GtkBridge final : public EventEmitter {
public:
    // Registers the message channel and injects the bridge script into every
    // page that `manager` serves. Create and destroy on the window's thread.
    explicit GtkBridge(WebKitUserContentManager* manager);
    ~GtkBridge() override;

    GtkBridge(const GtkBridge&) = delete;
    GtkBridge& operator=(const GtkBridge&) = delete;

    // The view that events go to and whose page may send commands, until it
    // is destroyed.
    void attach_view(WebKitWebView* view);
    // Where commands go, and the window they act on. Until this is called,
    // commands are refused.
    void attach_commands(CommandHandler& handler, WindowHandle& invoking_window);

    // Queues the event for the page. Never blocks, never throws; callable
    // from any thread.
    void emit(std::string_view event, std::string payload_json) noexcept override;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace ladderscope::window::gtk
