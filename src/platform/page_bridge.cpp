/*
 * Carries calls from the page's scripts to native commands and the answers back. attach injects
 * the scripts and registers the message handler; a message then goes through on_script_message to
 * handle_message, which checks its form, its key and the page shown before choosing a route. Names
 * that start with "plugin:" go to call_plugin, which asks granted first, and other names go to the
 * app's handler. The answer returns through a Resolver whose sink posts to the main loop, where
 * PendingReply hands it to WebKit as JSON text.
 */
#include "platform/app_impl.hpp"
#include "platform/scripts.hpp"

#include <algorithm>

namespace plenx::platform {

using nlohmann::json;

namespace {

constexpr const char* message_handler_name = "sorvi";
constexpr std::string_view plugin_prefix = "plugin:";
constexpr std::string_view key_placeholder = "@KEY@";

// Goes through all the bytes even after a difference, so the time taken does not show how many
// leading characters were right. Texts of unequal length are told apart at once.
bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

std::string to_json_text(const json& value) {
    // Invalid UTF-8 in a text (an error message of the system, say) must not turn an answer into
    // an exception.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string with_key(std::string_view script, const std::string& key) {
    std::string out(script);
    // The search goes on behind the inserted key, so the key itself is not scanned for the
    // placeholder. With a 32-character key put in at position 10, the next search starts at 42.
    for (auto at = out.find(key_placeholder); at != std::string::npos;
         at = out.find(key_placeholder, at + key.size())) {
        out.replace(at, key_placeholder.size(), key);
    }
    return out;
}

// Holds the page's pending reply until the call is answered on the main loop.
class PendingReply {
public:
    // Takes its own references, because an answer may come long after WebKit's signal handler has
    // returned.
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(context))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    // The fallback answer has to come before the unref, because it still uses reply_. context_ is
    // a member and is released only after this body.
    ~PendingReply() {
        if (!answered_) {
            answer(Reply{false, nullptr, "the call was dropped"});
        }
        webkit_script_message_reply_unref(reply_);
    }

    void answer(const Reply& reply) {
        if (answered_) {
            return;
        }
        answered_ = true;
        // The page receives either {"ok": value} or {"err": text}. The JSON writer escapes control
        // characters, so the text holds no NUL that would cut it short at c_str().
        json envelope = reply.ok ? json{{"ok", reply.value}} : json{{"err", reply.error}};
        std::string text = to_json_text(envelope);
        GPtr<JSCValue> value(jsc_value_new_string(context_.get(), text.c_str()));
        webkit_script_message_reply_return_value(reply_, value.get());
    }

private:
    WebKitScriptMessageReply* reply_;
    GPtr<JSCContext> context_;
    bool answered_ = false;
};

// Answers travel back to the main loop whatever thread gives them.
Resolver::Sink main_loop_sink(std::shared_ptr<PendingReply> pending) {
    return [pending = std::move(pending)](Reply reply) mutable {
        // The pending reply moves into the posted job and is reset there, so it is both answered
        // and released on the main loop, not on the thread that resolved the call.
        post_to_main([pending = std::move(pending), reply = std::move(reply)]() mutable {
            pending->answer(reply);
            pending.reset();
        });
    };
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
    auto* window = static_cast<WindowImpl*>(data);
    window->app().bridge_.handle_message(window->app(), *window, value, reply);
    // TRUE tells WebKit that the message is taken care of; the reply itself may follow later.
    return TRUE;
}

} // namespace

// page_script_ is built from key_, so key_ has to be declared before it in the class. The
// placeholder is replaced in the bridge script only; plugin_scripts is appended unchanged.
PageBridge::PageBridge(std::string key, std::string plugin_scripts)
    : key_(std::move(key)), page_script_(with_key(scripts::page_bridge, key_) + plugin_scripts) {}

void PageBridge::attach(WebKitUserContentManager* content, WindowImpl& window) const {
    const char* const allow[] = {"plenx://localhost/*", nullptr};
    WebKitUserScript* shim = webkit_user_script_new(
        std::string(scripts::page_shim).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    WebKitUserScript* bridge = webkit_user_script_new_for_world(
        page_script_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge_world, allow, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_content_manager_add_script(content, shim);
    webkit_user_script_unref(bridge);
    webkit_user_script_unref(shim);
    // The part after "::" has to equal message_handler_name. The signal is connected before the
    // handler is registered, so that no message arrives while nobody listens.
    g_signal_connect(content, "script-message-with-reply-received::sorvi",
                     G_CALLBACK(on_script_message), &window);
    // Only the bridge's world can post to the shell: the page's own scripts, and every frame's,
    // find no message handler at all.
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, message_handler_name, bridge_world);
}

void PageBridge::detach(WebKitUserContentManager* content, WindowImpl& window) const {
    // Handlers are found by the window pointer, so this has to be the same window that was given
    // to attach.
    g_signal_handlers_disconnect_by_data(content, &window);
    webkit_user_content_manager_unregister_script_message_handler_in_world(
        content, message_handler_name, bridge_world);
}

void PageBridge::handle_message(App::Impl& app, WindowImpl& window, JSCValue* value,
                                WebKitScriptMessageReply* reply) const {
    // Built before the checks, so that each refusal below has a way to answer the page.
    Resolver resolver(
        main_loop_sink(std::make_shared<PendingReply>(reply, jsc_value_get_context(value))));
    if (!jsc_value_is_string(value)) {
        resolver.reject("malformed call");
        return;
    }
    GCharPtr text(jsc_value_to_string(value));
    // Parsing is told not to throw: broken text gives a discarded value. A missing text is parsed
    // as "" and ends the same way.
    json message = json::parse(text ? text.get() : "", nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        resolver.reject("malformed call");
        return;
    }
    auto key = message.find("key");
    if (key == message.end() || !key->is_string() ||
        !constant_time_equal(key->get_ref<const std::string&>(), key_)) {
        resolver.reject("call refused: invalid key");
        return;
    }
    // The bridge is only ever injected into the top frame of app pages; what the window shows
    // now decides, not what the message says about itself.
    if (!window.view_is_app() || !is_app_url(window.committed_uri())) {
        resolver.reject("call refused: not an app page");
        return;
    }
    auto command = message.find("cmd");
    if (command == message.end() || !command->is_string()) {
        resolver.reject("malformed call");
        return;
    }
    const std::string& name = command->get_ref<const std::string&>();
    json args = json::object();
    // Missing args become an empty object. Args of another type are passed on as they are, so a
    // command has to check the type itself.
    if (auto a = message.find("args"); a != message.end()) {
        args = std::move(*a);
    }
    if (name.rfind(plugin_prefix, 0) == 0) {
        app.call_plugin(window, name, args, std::move(resolver));
        return;
    }
    InvokeRequest request{name, std::move(args), std::move(resolver), window.label()};
    // If a handler has answered and still returns false, the rejection below is ignored by the
    // Resolver. name refers into message, so it stays valid even if the handler moved the
    // request's own copy away.
    if (!app.handler_ || !app.handler_(request)) {
        request.resolver.reject("Command " + name + " not found");
    }
}

// A capability counts only if it lists the window's label and, when it is limited to local pages,
// the window shows an app page now. Commands are compared whole, as in "plugin:app|name", without
// patterns. With no matching capability the answer is no.
bool App::Impl::granted(const WindowImpl& window, const std::string& command) const {
    for (const Capability& capability : config_.capabilities) {
        bool for_window = std::find(capability.windows.begin(), capability.windows.end(),
                                    window.label()) != capability.windows.end();
        if (!for_window || (capability.local_pages_only && !is_app_url(window.committed_uri()))) {
            continue;
        }
        if (std::find(capability.commands.begin(), capability.commands.end(), command) !=
            capability.commands.end()) {
            return true;
        }
    }
    return false;
}

void App::Impl::call_plugin(WindowImpl& window, const std::string& command, const json& args,
                            Resolver resolver) {
    if (!granted(window, command)) {
        resolver.reject(command + " not allowed");
        return;
    }
    // For "plugin:app|name" the bar is at 10, so the plugin is the 3 characters from 7, "app", and
    // the command is "name". Without a bar the length becomes huge, substr stops at the end of the
    // text, and the command name is empty.
    size_t bar = command.find('|');
    std::string plugin = command.substr(plugin_prefix.size(), bar - plugin_prefix.size());
    std::string name = bar == std::string::npos ? std::string() : command.substr(bar + 1);
    for (const Plugin& p : plugins_) {
        if (p.name != plugin) {
            continue;
        }
        // If a plugin of this name lacks the command, the search goes on, so a later plugin of the
        // same name can still supply it.
        if (auto it = p.commands.find(name); it != p.commands.end()) {
            it->second(args, PluginCall{config_, window}, std::move(resolver));
            return;
        }
    }
    resolver.reject(command + " is not supported by this shell");
}

} // namespace plenx::platform
