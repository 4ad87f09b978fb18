#include "app/window/gtk/gtk_bridge.hpp"

#include <chrono>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "app/window/bridge_message.hpp"
#include "app/window/event_batch.hpp"
#include "app/window/event_policy.hpp"
#include "app/window/event_queue.hpp"
#include "app/window/gtk/main_thread.hpp"
#include "app/window/page_assets.hpp"
#include "base/logging.hpp"

namespace ladderscope::window::gtk {
namespace {

bool page_is_ours(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    return uri && is_page_uri(uri);
}

}  // namespace

struct GtkBridge::Impl {
    struct PendingReply {
        WebKitScriptMessageReply* reply;
        JSCContext* context;
    };

    WebKitUserContentManager* manager = nullptr;
    gulong message_handler = 0;
    WebKitWebView* view = nullptr;
    gulong view_destroy_handler = 0;
    CommandHandler* commands = nullptr;
    WindowHandle* invoking_window = nullptr;
    std::uint64_t next_reply_id = 1;
    std::unordered_map<std::uint64_t, PendingReply> pending;
    std::unique_ptr<EventQueue> queue;
    std::weak_ptr<Impl> self;
    // The page's request for events, held until there is a batch for it.
    PendingReply pull{nullptr, nullptr};
    bool due = false;  // the queue asked for a delivery while no request was held

    void let_go_of_pull() {
        if (!pull.reply) return;
        webkit_script_message_reply_unref(pull.reply);
        g_object_unref(pull.context);
        pull = PendingReply{nullptr, nullptr};
    }

    ~Impl() {
        let_go_of_pull();
        for (auto& [id, p] : pending) {
            webkit_script_message_reply_unref(p.reply);
            g_object_unref(p.context);
        }
        if (view) g_signal_handler_disconnect(view, view_destroy_handler);
        if (manager) {
            g_signal_handler_disconnect(manager, message_handler);
            g_object_unref(manager);
        }
    }

    static void on_view_destroy(GtkWidget*, gpointer data) { static_cast<Impl*>(data)->view = nullptr; }

    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data) {
        static_cast<Impl*>(data)->receive(value, reply);
        return TRUE;
    }

    void refuse(WebKitScriptMessageReply* reply, const std::string& text) {
        webkit_script_message_reply_return_error_message(reply, text.c_str());
    }

    void receive(JSCValue* value, WebKitScriptMessageReply* reply) {
        if (!view || !page_is_ours(view)) {
            log::target(log::gui).warn("bridge: refused a command from outside the viewer page");
            refuse(reply, std::string(refusal_not_viewer_page));
            return;
        }
        if (!jsc_value_is_string(value)) {
            log::target(log::gui).warn("bridge: refused a message that is not a text");
            refuse(reply, std::string(refusal_not_text));
            return;
        }
        gchar* raw = jsc_value_to_string(value);
        std::string text = raw ? raw : "";
        g_free(raw);
        if (text == pull_events_message) {
            // One request at a time; a reloaded page's request replaces the old page's.
            let_go_of_pull();
            pull = PendingReply{webkit_script_message_reply_ref(reply),
                                JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
            if (due) drain();
            return;
        }
        auto command = parse_bridge_message(text);
        if (!command) {
            log::target(log::gui).warn("bridge: refused a message: {}", command.error());
            refuse(reply, command.error());
            return;
        }
        if (!commands) {
            refuse(reply, std::string(refusal_core_not_ready));
            return;
        }
        const std::uint64_t id = next_reply_id++;
        pending.emplace(id, PendingReply{webkit_script_message_reply_ref(reply),
                                         JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))});
        commands->invoke(invoking_window, std::move(command->name), std::move(command->args_json),
                         [weak = self, id](Expected<std::string> outcome) {
                             post_to_main([weak, id, outcome = std::move(outcome)]() mutable {
                                 if (auto impl = weak.lock()) impl->answer(id, std::move(outcome));
                             });
                         });
    }

    void answer(std::uint64_t id, Expected<std::string> outcome) {
        auto it = pending.find(id);
        if (it == pending.end()) return;
        PendingReply p = it->second;
        pending.erase(it);
        if (!view) {
            // The page is gone with its view; nobody waits for the answer.
        } else if (outcome) {
            JSCValue* result = jsc_value_new_string(p.context, outcome.value().c_str());
            webkit_script_message_reply_return_value(p.reply, result);
            g_object_unref(result);
        } else {
            webkit_script_message_reply_return_error_message(p.reply, outcome.error().c_str());
        }
        webkit_script_message_reply_unref(p.reply);
        g_object_unref(p.context);
    }

    // Hands what is queued to the page's request. Without one (the page is
    // still busy with the last batch, or not loaded yet) the events stay
    // queued and go with the next request, so a page that loads late still
    // gets what came before it (the queue's bound keeps that small).
    void drain() {
        if (!pull.reply || !view) {
            due = true;
            return;
        }
        due = false;
        EventQueue::Batch batch = queue->take_all();
        if (batch.dropped)
            log::target(log::gui).warn("bridge: {} events dropped because the window fell behind", batch.dropped);
        if (batch.events.empty()) return;
        EncodedBatch encoded = encode_event_batch(batch.events);
        if (encoded.refused)
            log::target(log::gui).error("bridge: {} events not delivered: payload is not JSON text", encoded.refused);
        if (encoded.text.empty()) return;
        // A string value, never script text: nothing of the batch is parsed
        // as code, and nothing is compiled per batch.
        JSCValue* result = jsc_value_new_string(pull.context, encoded.text.c_str());
        webkit_script_message_reply_return_value(pull.reply, result);
        g_object_unref(result);
        let_go_of_pull();
    }
};

GtkBridge::GtkBridge(WebKitUserContentManager* manager) : impl_(std::make_shared<Impl>()) {
    impl_->self = impl_;
    impl_->manager = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager));
    // When events go is decided in event_policy.hpp; this only moves them
    // to the main thread.
    auto drain = [weak = std::weak_ptr<Impl>(impl_)] {
        if (auto impl = weak.lock()) impl->drain();
    };
    auto drain_after_next_tick = [drain] {
        post_to_main_after(wait_after_next_tick(std::chrono::steady_clock::now()), drain);
    };
    impl_->queue = std::make_unique<EventQueue>([drain] { post_to_main(drain); }, event_queue_capacity,
                                                std::move(drain_after_next_tick), is_urgent_event);

    std::string signal = std::string("script-message-with-reply-received::") + bridge_channel;
    impl_->message_handler = g_signal_connect(manager, signal.c_str(), G_CALLBACK(Impl::on_message), impl_.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, bridge_channel, nullptr);

    std::string script(bridge_script());
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, user_script);
    webkit_user_script_unref(user_script);
}

GtkBridge::~GtkBridge() = default;

void GtkBridge::attach_view(WebKitWebView* view) {
    if (impl_->view) g_signal_handler_disconnect(impl_->view, impl_->view_destroy_handler);
    impl_->view = view;
    impl_->view_destroy_handler = g_signal_connect(view, "destroy", G_CALLBACK(Impl::on_view_destroy), impl_.get());
}

void GtkBridge::attach_commands(CommandHandler& handler, WindowHandle& invoking_window) {
    impl_->commands = &handler;
    impl_->invoking_window = &invoking_window;
}

void GtkBridge::emit(std::string_view event, std::string payload_json) noexcept {
    if (!is_valid_event_name(event)) {
        log::target(log::gui).error("bridge: not delivering an event with an invalid name");
        return;
    }
    try {
        impl_->queue->push(std::string(event), std::move(payload_json));
    } catch (...) {
        // push() itself never throws; only the name's copy can.
    }
}

}  // namespace ladderscope::window::gtk
