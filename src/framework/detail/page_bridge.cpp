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

// The body of the function that hands one batch to the page. `b` is a JSON array in the
// order things were queued: [0, function, k] answers an invocation with the value whose
// JSON text is v[k] (a parameter of its own, so that a large reply is never copied
// into the batch); [1, handler, subscription, event, payload] hands an event to one
// listener. Values reach the page through JSON.parse: nothing in them is compiled, and
// a "__proto__" key stays a key. A throwing page function must not stop the rest of
// the batch, or later replies and events would be lost.
constexpr std::string_view kDeliveryBody =
    "var m=JSON.parse(b);"
    "for(var i=0;i<m.length;i++){var x=m[i],f=window[\"_\"+x[1]];"
    "if(x[0]===2){if(typeof f===\"function\"){try{(f.p||(f.p=[])).push(JSON.parse(v[x[2]]));}"
    "catch(e){console.error(e);}}}"
    "else if(x[0]===0){if(typeof f===\"function\"){try{var r=JSON.parse(v[x[2]]);"
    "if(f.p){f.p.push(r);r=[].concat.apply([],f.p);f.p=null;}f(r);}"
    "catch(e){console.error(e);}}"
    "else{console.warn(\"[corvane] reply for _\"+x[1]+\" dropped: nothing on the page waits "
    "for it\");}}"
    "else if(typeof f===\"function\"){try{f({event:x[3],id:x[2],payload:x[4]});}"
    "catch(e){console.error(e);}}}";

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
    Json msg = Json::parse(text.begin(), text.end(), nullptr, false);
    std::optional<Envelope> envelope = read_envelope(msg);
    if (!envelope) {
        console(label, "error", kInvalidMessage);
        return;
    }
    if (!carries_invoke_key(msg, invoke_key_))
        return;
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
    WindowHandle window(shared_from_this(), label);
    Invocation inv{InvokeMessage{window, std::move(envelope.cmd), std::move(args)},
                   InvokeResolver{window, envelope.callback, envelope.error}};
    if (!handler_) {
        inv.resolver.reject(to_json_text(Json("command " + inv.message.cmd + " not found")));
        return;
    }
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
    auto reject = [&](const std::string& text) { reject_text(label, text, callback, error); };
    if (cmd == "plugin:event|listen") {
        auto event = arg_text(m, "event");
        if (!event)
            return reject(event.error());
        auto handler = arg_u32(m, "handler");
        if (!handler)
            return reject(handler.error());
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
        auto& subs = subscriptions_[label];
        std::erase_if(subs,
                      [&](const Subscription& s) { return s.id == *id && s.event == *event; });
        respond(label, {true, "null", JsonSource::serializer}, callback, error);
    } else {
        reject("command " + std::string(cmd) + " not found");
    }
}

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
    if (reply.source != JsonSource::serializer && !is_one_json_value(reply.json)) {
        std::fputs("corvane: a reply was not JSON; the page gets an error instead\n", stderr);
        ok = false;
        reply.json = "\"internal error: the reply was not JSON\"";
    }
    enqueue({Kind::reply, label, ok ? callback : error, to_ascii_json(std::move(reply.json))});
}

void PageBridge::send_part(const std::string& label, std::string array_json,
                           std::uint32_t callback) {
    enqueue({Kind::part, label, callback, to_ascii_json(std::move(array_json))});
}

Status PageBridge::emit(std::string_view event, std::string_view payload_json) {
    if (!is_one_json_value(payload_json))
        return fail("event payload is not one JSON value");
    enqueue({Kind::event, std::string(event), 0, to_ascii_json(std::string(payload_json))});
    return ok();
}

void PageBridge::show_folder_dialog(std::string title,
                                    std::function<void(std::optional<std::string>)> done) {
    platform_->post(
        [self = shared_from_this(), title = std::move(title), done = std::move(done)]() mutable {
            self->platform_->show_folder_dialog(title, std::move(done));
        });
}

void PageBridge::enqueue(Outgoing item) {
    bool first;
    {
        std::lock_guard lock(queue_mutex_);
        first = queue_.empty();
        queue_.push_back(std::move(item));
    }
    if (on_main_thread()) {
        flush();
    } else if (first) {
        platform_->post([self = shared_from_this()] { self->flush(); });
    }
}

// At most two delivery calls wait in the pages at a time, each with at most about
// 4 MiB of values: a page that reads slower than the app writes (a large library, a
// busy machine) then holds the rest in this queue as the texts themselves, instead of
// in the several copies that each call in flight makes of its arguments.
constexpr std::size_t kCallsInFlight = 2;
constexpr std::size_t kBatchBytes = 4 << 20;

void PageBridge::flush() {
    if (flushing_)
        return;  // called back from within a call: the loop below goes on
    flushing_ = true;
    while (in_flight_ < kCallsInFlight) {
        std::vector<Outgoing> items = take_batch();
        if (items.empty())
            break;
        deliver(std::move(items));
    }
    flushing_ = false;
}

std::vector<PageBridge::Outgoing> PageBridge::take_batch() {
    std::lock_guard lock(queue_mutex_);
    std::size_t n = 0;
    std::size_t bytes = 0;
    while (n < queue_.size() && (n == 0 || bytes + queue_[n].json.size() <= kBatchBytes))
        bytes += queue_[n++].json.size();
    std::vector<Outgoing> items(std::make_move_iterator(queue_.begin()),
                                std::make_move_iterator(queue_.begin() + n));
    queue_.erase(queue_.begin(), queue_.begin() + n);
    return items;
}

void PageBridge::on_delivered(std::uint64_t generation) {
    if (generation != generation_)
        return;
    --in_flight_;
    flush();
}

void PageBridge::deliver(std::vector<Outgoing> items) {
    // One call per window: the batch in `b`, the reply values in r0, r1, ...
    struct Batch {
        std::string label;
        std::string entries;
        std::vector<Platform::TextArgument> values;
    };
    std::vector<Batch> batches;
    auto batch_of = [&](const std::string& label) -> Batch& {
        for (Batch& b : batches)
            if (b.label == label)
                return b;
        Batch& b = batches.emplace_back();
        b.label = label;
        b.entries = "[";
        return b;
    };
    auto open_entry = [](Batch& b) {
        if (b.entries.size() > 1)
            b.entries.push_back(',');
    };
    for (Outgoing& item : items) {
        if (item.kind != Kind::event) {
            Batch& b = batch_of(item.label_or_event);
            open_entry(b);
            const std::size_t k = b.values.size();
            b.entries.append(item.kind == Kind::part ? "[2," : "[0,")
                .append(std::to_string(item.id))
                .append(",");
            b.entries.append(std::to_string(k)).append("]");
            b.values.push_back({"r" + std::to_string(k), std::move(item.json)});
            continue;
        }
        std::string name;
        for (const auto& [label, subs] : subscriptions_) {
            for (const Subscription& s : subs) {
                if (s.event != item.label_or_event)
                    continue;
                if (name.empty())
                    name = to_json_text(Json(item.label_or_event));
                Batch& b = batch_of(label);
                open_entry(b);
                b.entries.append("[1,").append(std::to_string(s.handler)).append(",");
                b.entries.append(std::to_string(s.id)).append(",").append(name).append(",");
                b.entries.append(item.json).append("]");
            }
        }
    }
    for (Batch& b : batches) {
        b.entries.push_back(']');
        std::string body = "var v=[";
        for (std::size_t k = 0; k < b.values.size(); ++k)
            body.append(k ? "," : "").append(b.values[k].name);
        body.append("];").append(kDeliveryBody);
        std::vector<Platform::TextArgument> args;
        args.reserve(b.values.size() + 1);
        args.push_back({"b", std::move(b.entries)});
        for (auto& v : b.values)
            args.push_back(std::move(v));
        ++in_flight_;
        platform_->call_function(b.label, body, std::move(args),
                                 [self = shared_from_this(), generation = generation_] {
                                     self->on_delivered(generation);
                                 });
    }
}

Status AppHandle::emit(std::string_view event, std::string payload_json) const {
    if (!bridge_)
        return fail("the application is gone");
    return bridge_->emit(event, payload_json);
}

void WindowHandle::send_part(std::string array_json, std::uint32_t callback) const {
    if (bridge_)
        bridge_->send_part(label_, std::move(array_json), callback);
}

void WindowHandle::respond(Reply reply, std::uint32_t callback, std::uint32_t error) const {
    if (bridge_)
        bridge_->respond(label_, std::move(reply), callback, error);
}

bool WindowHandle::show_folder_dialog(std::string title,
                                      std::function<void(std::optional<std::string>)> done) const {
    if (!bridge_)
        return false;
    bridge_->show_folder_dialog(std::move(title), std::move(done));
    return true;
}

}  // namespace corvane::fw
