// The GTK 3 + WebKitGTK desktop shell: one GtkApplication with one main
// window that hosts the page in a web view.
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/window/desktop_shell.hpp"
#include "app/window/gtk/app_icon.hpp"
#include "app/window/gtk/gl_renderer_probe.hpp"
#include "app/window/gtk/gtk_bridge.hpp"
#include "app/window/gtk/gtk_window_handle.hpp"
#include "app/window/gtk/web_view.hpp"
#include "app/window/page_assets.hpp"
#include "app/window/window_policy.hpp"
#include "base/logging.hpp"

namespace ladderscope::window {
namespace {

// The window's title, sizes and id are every shell's (window_policy.hpp).
constexpr const char* kApplicationId = application_id;
constexpr const char* kProductName = product_name;
constexpr int kWidth = window_width;
constexpr int kHeight = window_height;
constexpr int kMinWidth = window_min_width;
constexpr int kMinHeight = window_min_height;

class GtkShell final : public DesktopShell {
public:
    explicit GtkShell(ShellOptions options) : options_(std::move(options)) {}

    ~GtkShell() override {
        bridge_.reset();
        window_handle_.reset();
        if (manager_) g_object_unref(manager_);
        if (context_) g_object_unref(context_);
    }

    Expected<int> run() override {
        // The renderer is asked for beside the toolkit's start (it needs no
        // display connection), and waited for before the web view is made.
        if (const char* value = g_getenv(std::string(kGpuVariable).c_str())) forced_gpu_ = value;
        if (!gpu_use_is_forced(forced_gpu_)) renderer_ = std::async(std::launch::async, gtk::probe_gl_renderer);
        if (!gtk_init_check(nullptr, nullptr)) return make_error("cannot open the display");
        g_set_application_name(kProductName);
        // NON_UNIQUE: every start opens its own window, and no session bus is
        // needed to start.
        GtkApplication* app = gtk_application_new(kApplicationId, G_APPLICATION_NON_UNIQUE);
        g_signal_connect(app, "activate", G_CALLBACK(on_activate), this);
        // The command line was read before; GApplication gets none of it.
        const int status = g_application_run(G_APPLICATION(app), 0, nullptr);
        g_object_unref(app);
        if (build_error_) return make_error(*build_error_);
        return status;
    }

private:
    // Once, before the web view exists: the variable if it forces a choice,
    // else the renderer of the system's OpenGL.
    void choose_gpu() {
        std::optional<std::string> renderer;
        if (renderer_.valid()) renderer = renderer_.get();
        const GpuChoice choice = choose_gpu_use(forced_gpu_, renderer);
        gpu_ = choice.use;
        log::target(log::gui).info("GPU: {}: {}", choice.reason,
                                   gpu_ == GpuUse::on ? "WebKit's hardware acceleration policy"
                                                      : "drawing without hardware acceleration");
        if (gpu_ == GpuUse::off) {
            // Drawing without hardware acceleration, in shared memory, never
            // uses WebKit's DMA-BUF renderer. Said before the first view, it
            // spares the web process loading and setting up EGL at start-up,
            // about a tenth of a second. A value the user set is kept.
            g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
        }
    }

    static void on_activate(GtkApplication* app, gpointer self) { static_cast<GtkShell*>(self)->activate(app); }

    void activate(GtkApplication* app) {
        if (window_) {  // a second activation only raises the window
            gtk_window_present(GTK_WINDOW(window_));
            return;
        }
        try {
            build(app);
        } catch (const std::exception& e) {
            build_error_ = e.what();
            g_application_quit(G_APPLICATION(app));
        }
    }

    void build(GtkApplication* app) {
        choose_gpu();
        context_ = gtk::make_web_context(assets_, options_.automation);
        manager_ = webkit_user_content_manager_new();
        bridge_ = std::make_unique<gtk::GtkBridge>(manager_);

        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* window = GTK_WINDOW(window_);
        gtk_window_set_application(window, app);
        gtk_window_set_title(window, kProductName);
        gtk_window_set_default_size(window, kWidth, kHeight);
        gtk_window_set_resizable(window, TRUE);
        gtk_window_set_position(window, GTK_WIN_POS_NONE);
        GdkPixbuf* icon = gtk::make_app_icon(64);
        gtk_window_set_icon(window, icon);
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
        g_signal_connect(window_, "destroy", G_CALLBACK(on_window_destroy), this);

        view_ = gtk::make_web_view(context_, manager_, options_.automation, gpu_);
        gtk_widget_set_size_request(view_, kMinWidth, kMinHeight);
        gtk_container_add(GTK_CONTAINER(window_), view_);
        // window.close() in the page, or a WebDriver closing its browsing
        // context, closes the window (and so ends the program).
        g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
        if (options_.automation == Automation::on)
            g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);

        bridge_->attach_view(WEBKIT_WEB_VIEW(view_));
        window_handle_ = std::make_unique<gtk::GtkWindowHandle>(window);

        // The set-up step, before the page exists, so that its first command
        // finds the core ready.
        CommandHandler& commands = options_.on_ready(*window_handle_, *bridge_);
        bridge_->attach_commands(commands, *window_handle_);

        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_), std::string(page_start_uri).c_str());
        gtk_widget_show_all(window_);
        gtk_window_present(window);
        gtk_widget_grab_focus(view_);
    }

    static void on_window_destroy(GtkWidget*, gpointer self) {
        auto* shell = static_cast<GtkShell*>(self);
        shell->window_ = nullptr;
        shell->view_ = nullptr;
    }

    static void on_view_close(WebKitWebView*, gpointer self) {
        auto* shell = static_cast<GtkShell*>(self);
        if (shell->window_) gtk_window_close(GTK_WINDOW(shell->window_));
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, kProductName);
        webkit_application_info_set_version(info, 0, 1, 0);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
        log::target(log::gui).info("automation session started");
    }

    // The WebDriver's browsing context is the one window there is.
    static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self) {
        auto* shell = static_cast<GtkShell*>(self);
        return shell->view_ ? WEBKIT_WEB_VIEW(shell->view_) : nullptr;
    }

    ShellOptions options_;
    PageAssets assets_;
    WebKitWebContext* context_ = nullptr;
    WebKitUserContentManager* manager_ = nullptr;
    std::unique_ptr<gtk::GtkBridge> bridge_;
    std::unique_ptr<gtk::GtkWindowHandle> window_handle_;
    GtkWidget* window_ = nullptr;
    GtkWidget* view_ = nullptr;
    std::optional<std::string> build_error_;
    std::optional<std::string> forced_gpu_;
    std::future<std::optional<std::string>> renderer_;
    GpuUse gpu_ = GpuUse::off;
};

}  // namespace

std::unique_ptr<DesktopShell> make_desktop_shell(ShellOptions options) {
    return std::make_unique<GtkShell>(std::move(options));
}

}  // namespace ladderscope::window
