/*
 * Takes the text a page posts and checks it in order: that it is a well-formed envelope, that it
 * carries the invoke key, and that the window's current page is on the app's origin. Commands
 * starting with `plugin:` go to the built-in event module, which keeps per-window subscriptions.
 * Every other command goes to the invocation handler with a WindowHandle for replying. Replies,
 * array parts and events may come from any thread; each is checked as one JSON value, converted to
 * ASCII JSON and queued through enqueue. The handle types forward to the bridge only while they
 * hold one.
 */
#include "framework/detail/page_bridge.hpp"

#include <cstdio>
#include <exception>
#include <utility>

#include "framework/args.hpp"
#include "framework/detail/navigation.hpp"
#include "framework/detail/page_message.hpp"
#include "framework/detail/page_scripts.hpp"

namespace corvane::fw {
namespace {

constexpr std::string_view kInvalidMessage =
    "[corvane] invalid invoke message: expected a JSON object with a string `cmd` and unsigned "
    "32-bit `callback` and `error`";

constexpr std::string_view kPluginPrefix = "plugin:";

}  // namespace

PageBridge::PageBridge(std::shared_ptr<Platform> platform, std::string invoke_key,
                       InvokeHandler handler)
    : platform_(std::move(platform)),
      invoke_key_(std::move(invoke_key)),
      handler_(std::move(handler)),
      main_thread_(std::this_thread::get_id()) {}

void PageBridge::console(const std::string& label, std::string_view level, std::string_view text) {
    std::string script = "console.";
    script.append(level).append("(").append(json_to_script(to_json_text(Json(std::string(text)))));
    script.append(");");
    platform_->evaluate_script(label, script);
}

void PageBridge::on_message(const std::string& label, std::string_view text) {
    // With exceptions turned off, bad text parses to a discarded value instead of throwing, so it
    // fails read_envelope and gets the console error.
    Json msg = Json::parse(text.begin(), text.end(), nullptr, false);
    std::optional<Envelope> envelope = read_envelope(msg);
    if (!envelope) {
        console(label, "error", kInvalidMessage);
        return;
    }
    // Messages without the key are dropped with no reply and no console output. The envelope check
    // comes first, so malformed text is still reported.
    if (!carries_invoke_key(msg, invoke_key_))
        return;
    // The check uses the URL the window is showing now, not anything the message claims.
    if (!is_app_origin(platform_->current_url(label))) {
        reject_text(label, "invocation refused: the page is not on the app's origin",
                    envelope->callback, envelope->error);
        return;
    }
    strip_envelope(msg);
    if (envelope->cmd.starts_with(kPluginPrefix))
        route_plugin(label, *envelope, std::move(msg));
    else
        dispatch(label, std::move(*envelope), std::move(msg));
}

// `plugin:<name>|<operation>`: the framework's own modules, of which there is one.
void PageBridge::route_plugin(const std::string& label, const Envelope& envelope, Json args) {
    // Example: "plugin:event|listen" leaves rest "event|listen", bar 5 and plugin "event".
    // "plugin:event" with no bar also yields "event" but is rejected as not found.
    std::string_view rest = std::string_view(envelope.cmd).substr(kPluginPrefix.size());
    auto bar = rest.find('|');
    std::string_view plugin = rest.substr(0, bar);
    if (plugin == "event" && bar != std::string_view::npos)
        handle_event_module(label, envelope.cmd, std::move(args), envelope.callback,
                            envelope.error);
    else
        reject_text(label, "plugin " + std::string(plugin) + " not found", envelope.callback,
                    envelope.error);
}

void PageBridge::dispatch(const std::string& label, Envelope envelope, Json args) {
    // shared_from_this requires the bridge to be owned by a shared_ptr.
    WindowHandle window(shared_from_this(), label);
    Invocation inv{InvokeMessage{window, std::move(envelope.cmd), std::move(args)},
                   InvokeResolver{window, envelope.callback, envelope.error}};
    // With no handler installed, every non-plugin command fails as "not found".
    if (!handler_) {
        inv.resolver.reject(to_json_text(Json("command " + inv.message.cmd + " not found")));
        return;
    }
    // Handler exceptions derived from std::exception are logged to stderr and go no further.
    try {
        handler_(std::move(inv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "corvane: invoke handler failed: %s\n", e.what());
    }
}

void PageBridge::reject_text(const std::string& label, const std::string& text,
                             std::uint32_t callback, std::uint32_t error) {
    respond(label, {false, to_json_text(Json(text)), JsonSource::serializer}, callback, error);
}

void PageBridge::handle_event_module(const std::string& label, std::string_view cmd, Json args,
                                     std::uint32_t callback, std::uint32_t error) {
    // Moved, never copied: a copy recurses once per level of nesting, and the page may
    // send a million levels.
    InvokeMessage m{WindowHandle(), std::string(cmd), std::move(args)};
    // The lambda returns void, so `return reject(...)` both answers the page and ends the branch.
    auto reject = [&](const std::string& text) { reject_text(label, text, callback, error); };
    if (cmd == "plugin:event|listen") {
        auto event = arg_text(m, "event");
        if (!event)
            return reject(event.error());
        auto handler = arg_u32(m, "handler");
        if (!handler)
            return reject(handler.error());
        // Ids start at 1 and are shared by all windows.
        std::uint32_t id = next_subscription_++;
        subscriptions_[label].push_back({id, std::move(*event), *handler});
        respond(label, {true, std::to_string(id), JsonSource::serializer}, callback, error);
    } else if (cmd == "plugin:event|unlisten") {
        auto event = arg_text(m, "event");
        if (!event)
            return reject(event.error());
        auto id = arg_u32(m, "eventId");
        if (!id)
            return reject(id.error());
        // operator[] creates an empty list for an unknown label. Removal needs both the id and the
        // event name to match. A mismatch removes nothing but still answers null.
        auto& subs = subscriptions_[label];
        std::erase_if(subs,
                      [&](const Subscription& s) { return s.id == *id && s.event == *event; });
        respond(label, {true, "null", JsonSource::serializer}, callback, error);
    } else {
        reject("command " + std::string(cmd) + " not found");
    }
}

// A new document starts with no subscriptions. The bumped generation marks calls made into the old
// document, and the zeroed count stops them holding up delivery.
void PageBridge::on_page_load(const std::string& label) {
    subscriptions_.erase(label);
    // Calls made into the old document may never report back.
    ++generation_;
    in_flight_ = 0;
    flush();
}

void PageBridge::respond(const std::string& label, Reply reply, std::uint32_t callback,
                         std::uint32_t error) {
    // Outside text is checked here, on the caller's thread: anything but one JSON value
    // would not survive JSON.parse in the page, and the invocation would go unanswered.
    bool ok = reply.ok;
    // Text from the serializer is trusted as JSON. Outside text is checked, and if it fails the
    // page gets an error in place of the reply.
    if (reply.source != JsonSource::serializer && !is_one_json_value(reply.json)) {
        std::fputs("corvane: a reply was not JSON; the page gets an error instead\n", stderr);
        ok = false;
        reply.json = "\"internal error: the reply was not JSON\"";
    }
    // Success goes to the page's callback function, failure to its error function.
    enqueue(OutgoingReply{label, ok ? callback : error, to_ascii_json(std::move(reply.json))});
}

void PageBridge::send_part(const std::string& label, std::string array_json,
                           std::uint32_t callback) {
    enqueue(OutgoingPart{label, callback, to_ascii_json(std::move(array_json))});
}

Status PageBridge::emit(std::string_view event, std::string_view payload_json) {
    // A bad payload returns a failed Status, and nothing is queued.
    if (!is_one_json_value(payload_json))
        return fail("event payload is not one JSON value");
    enqueue(OutgoingEvent{std::string(event), to_ascii_json(std::string(payload_json))});
    return ok();
}

void PageBridge::show_folder_dialog(std::string title,
                                    std::function<void(std::optional<std::string>)> done) {
    // The dialog is opened from a task posted to the platform. The captured shared pointer keeps
    // the bridge alive until that task runs.
    platform_->post(
        [self = shared_from_this(), title = std::move(title), done = std::move(done)]() mutable {
            self->platform_->show_folder_dialog(title, std::move(done));
        });
}

Status AppHandle::emit(std::string_view event, std::string payload_json) const {
    // A handle without a bridge reports failure instead of emitting.
    if (!bridge_)
        return fail("the application is gone");
    return bridge_->emit(event, payload_json);
}

void WindowHandle::send_part(std::string array_json, std::uint32_t callback) const {
    // A default-built handle has no bridge, so these calls do nothing.
    if (bridge_)
        bridge_->send_part(label_, std::move(array_json), callback);
}

void WindowHandle::respond(Reply reply, std::uint32_t callback, std::uint32_t error) const {
    if (bridge_)
        bridge_->respond(label_, std::move(reply), callback, error);
}

bool WindowHandle::show_folder_dialog(std::string title,
                                      std::function<void(std::optional<std::string>)> done) const {
    // Returns false when there is no bridge, so the caller knows `done` will never be called.
    if (!bridge_)
        return false;
    bridge_->show_folder_dialog(std::move(title), std::move(done));
    return true;
}

}  // namespace corvane::fw
