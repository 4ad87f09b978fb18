#include "app/window/gtk/web_view.hpp"

#include <string>
#include <string_view>

#include <libsoup/soup.h>

#include "base/logging.hpp"

namespace ladderscope::window::gtk {
namespace {

// The headers are the page's (page_assets.hpp); WebKit ignores the
// response's content type once headers are set, so it is among them.
SoupMessageHeaders* response_headers(std::string_view content_type, const std::string& csp) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& header : page_response_headers(content_type, csp)) {
        soup_message_headers_append(headers, std::string(header.name).c_str(), header.value.c_str());
    }
    return headers;
}

void respond(WebKitURISchemeRequest* request, int status, const char* reason, std::string_view body,
             std::string_view content_type, const std::string& csp) {
    // The bodies are static (embedded in the program), so the stream borrows them.
    GInputStream* stream = g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
    // The response takes the headers over.
    webkit_uri_scheme_response_set_http_headers(response, response_headers(content_type, csp));
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    const auto& assets = *static_cast<const PageAssets*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<PageAsset> asset;
    if (uri && path && is_page_uri(uri)) asset = assets.find(path);
    if (!asset) {
        log::target(log::gui).warn("page: no asset at {}", path ? path : "(no path)");
        respond(request, not_found_status, "Not Found", not_found_body, not_found_content_type,
                assets.content_security_policy());
        return;
    }
    respond(request, 200, "OK", asset->body, asset->content_type, assets.content_security_policy());
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(request);
        if (uri && is_page_uri(uri)) return FALSE;
    }
    // The address is not logged: it may carry anything, a key included.
    log::target(log::gui).warn("page: refused to leave the viewer page");
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* reloads = static_cast<int*>(data);
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ended";
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return FALSE;
    if (*reloads >= max_reloads_after_crash) {
        log::target(log::gui).error("page: web process {} again; not reloading", why);
        return FALSE;
    }
    ++*reloads;
    log::target(log::gui).error("page: web process {}; reloading the page", why);
    webkit_web_view_load_uri(view, std::string(page_start_uri).c_str());
    return TRUE;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer) {
    log::target(log::gui).error("page: load failed: {}", error ? error->message : "unknown error");
    return FALSE;
}

}  // namespace

WebKitWebContext* make_web_context(const PageAssets& assets, Automation automation) {
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    const std::string scheme(page_scheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_asset, const_cast<PageAssets*>(&assets),
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    if (automation == Automation::on) webkit_web_context_set_automation_allowed(context, TRUE);
    return context;
}

GtkWidget* make_web_view(WebKitWebContext* context, WebKitUserContentManager* manager, Automation automation,
                         GpuUse gpu) {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // Where OpenGL is software (virtual machines, remote desktops)
    // compositing costs several times the CPU and about 100 MB more in the
    // web process; with a real GPU WebKit's own policy is the cheaper path.
    if (gpu == GpuUse::off) {
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              manager, "settings", settings, "is-controlled-by-automation",
                                              automation == Automation::on ? TRUE : FALSE, nullptr));
    g_object_unref(settings);

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    auto* reloads = new int(0);
    g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), reloads,
                          [](gpointer data, GClosure*) { delete static_cast<int*>(data); }, GConnectFlags{});
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
    return view;
}

}  // namespace ladderscope::window::gtk
