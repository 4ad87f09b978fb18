#pragma once
// The web view that shows the page: a private (ephemeral) web context that
// serves the embedded assets from the application's own scheme, and a view
// that never leaves that origin.
#include <webkit2/webkit2.h>

#include "app/window/desktop_shell.hpp"
#include "app/window/gpu_choice.hpp"
#include "app/window/page_assets.hpp"

namespace ladderscope::window::gtk {

// A web context that serves `assets` (which must outlive it) under the
// "ladderscope" scheme, registered as secure and CORS-enabled so that the
// page is a secure context whose 'self' is that origin. With automation on,
// a WebDriver may start a session on it ("automation-started"). Caller owns
// the reference.
WebKitWebContext* make_web_context(const PageAssets& assets, Automation automation);

// A view on `context` with the page's content manager. Navigations away from
// the page's origin and new windows are refused; a crashed web process gets
// the page reloaded. With `gpu` off it never composites with hardware
// acceleration; on, WebKit's default policy holds. Floating reference, as
// from gtk_widget constructors.
GtkWidget* make_web_view(WebKitWebContext* context, WebKitUserContentManager* manager, Automation automation,
                         GpuUse gpu);

}  // namespace ladderscope::window::gtk
