// The delivery of replies, reply parts and events: queued from any thread, handed to
// the pages on the main thread in function calls, a bounded number of them at a time.
#include <iterator>
#include <variant>

#include "framework/detail/delivery_layout.hpp"
#include "framework/detail/page_bridge.hpp"

namespace corvane::fw {
namespace {

// The body of the function that hands one batch to the page (delivery_layout.hpp), with
// the reply values gathered in `v` first. A part is kept on its function (as `p`) until
// the answer, which then resolves with the elements of every part and its own. Values
// reach the page through JSON.parse: nothing in them is compiled, and a "__proto__" key
// stays a key. A throwing page function must not stop the rest of the batch, or later
// replies and events would be lost.
static_assert(static_cast<int>(delivery::Kind::reply) == 0 &&
                  static_cast<int>(delivery::Kind::event) == 1 &&
                  static_cast<int>(delivery::Kind::part) == 2,
              "the delivery function below reads the kinds as these numbers");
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

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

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

// At most eight delivery calls wait in the pages at a time, each with at most about
// 1 MiB of values: a page that reads slower than the app writes (a large library, a
// busy machine) then holds the rest in this queue as the texts themselves, instead of
// in the several copies that each call in flight makes of its arguments. Small calls,
// several of them waiting, let the web process take in the next while the page parses
// the last: a 100,000-row listing measured about a third faster than with two calls of
// 4 MiB, for the same bytes in flight.
constexpr std::size_t kCallsInFlight = 8;
constexpr std::size_t kBatchBytes = 1 << 20;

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
    auto size = [](const Outgoing& item) {
        return std::visit([](const auto& i) { return i.json.size(); }, item);
    };
    while (n < queue_.size() && (n == 0 || bytes + size(queue_[n]) <= kBatchBytes))
        bytes += size(queue_[n++]);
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
    // "[kind," after a comma where an entry came before.
    auto open_entry = [](Batch& b, delivery::Kind kind) {
        if (b.entries.size() > 1)
            b.entries.push_back(',');
        b.entries.append("[").append(std::to_string(static_cast<int>(kind))).append(",");
    };
    // A reply or a part: [kind, function, k], the value in an argument of its own.
    auto write_value = [&](delivery::Kind kind, const std::string& label, std::uint32_t function,
                           std::string json) {
        Batch& b = batch_of(label);
        open_entry(b, kind);
        const std::size_t k = b.values.size();
        b.entries.append(std::to_string(function)).append(",");
        b.entries.append(std::to_string(k)).append("]");
        b.values.push_back({delivery::value_argument_name(k), std::move(json)});
    };
    // An event for every listener, in every window.
    auto write_event = [&](const OutgoingEvent& e) {
        std::string name;
        for (const auto& [label, subs] : subscriptions_) {
            for (const Subscription& s : subs) {
                if (s.event != e.event)
                    continue;
                if (name.empty())
                    name = to_json_text(Json(e.event));
                Batch& b = batch_of(label);
                open_entry(b, delivery::Kind::event);
                b.entries.append(std::to_string(s.handler)).append(",");
                b.entries.append(std::to_string(s.id)).append(",").append(name).append(",");
                b.entries.append(e.json).append("]");
            }
        }
    };
    for (Outgoing& item : items) {
        std::visit(
            Overloaded{
                [&](OutgoingReply& r) {
                    write_value(delivery::Kind::reply, r.label, r.function, std::move(r.json));
                },
                [&](OutgoingPart& p) {
                    write_value(delivery::Kind::part, p.label, p.function, std::move(p.json));
                },
                write_event,
            },
            item);
    }
    for (Batch& b : batches) {
        b.entries.push_back(']');
        std::string body = "var v=[";
        for (std::size_t k = 0; k < b.values.size(); ++k)
            body.append(k ? "," : "").append(b.values[k].name);
        body.append("];").append(kDeliveryBody);
        std::vector<Platform::TextArgument> args;
        args.reserve(b.values.size() + 1);
        args.push_back({delivery::kBatchArgument, std::move(b.entries)});
        for (auto& v : b.values)  // value k at delivery::value_argument(k)
            args.push_back(std::move(v));
        ++in_flight_;
        // Weak: the platform may keep the report for as long as the page lives, and the
        // bridge holds the platform.
        platform_->call_function(b.label, body, std::move(args),
                                 [weak = weak_from_this(), generation = generation_] {
                                     if (auto self = weak.lock())
                                         self->on_delivered(generation);
                                 });
    }
}

}  // namespace corvane::fw
