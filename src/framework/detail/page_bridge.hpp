// The framework's toolkit-neutral core: the bridge between the page and the invocation
// handler (message checks, replies, the event module, event batching), written against
// the Platform seam so that it runs the same under any toolkit and under test. The
// checks of a message are in page_message.*, the delivery in delivery.cpp.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "framework/app.hpp"
#include "framework/detail/page_message.hpp"
#include "framework/detail/platform.hpp"

namespace corvane::fw {

class PageBridge : public std::enable_shared_from_this<PageBridge> {
  public:
    // Must be built on the main thread: that thread is where handlers run.
    PageBridge(std::shared_ptr<Platform> platform, std::string invoke_key, InvokeHandler handler);

    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

    // A message the page of window `label` posted, as text. Main thread.
    void on_message(const std::string& label, std::string_view text);
    // The window `label` started showing a new document. Main thread.
    void on_page_load(const std::string& label);

    // Any thread.
    void respond(const std::string& label, Reply reply, std::uint32_t callback,
                 std::uint32_t error);
    void send_part(const std::string& label, std::string array_json, std::uint32_t callback);
    Status emit(std::string_view event, std::string_view payload_json);
    void show_folder_dialog(std::string title,
                            std::function<void(std::optional<std::string>)> done);

  private:
    struct Subscription {
        std::uint32_t id;
        std::string event;
        std::uint32_t handler;
    };
    // What waits to be delivered, each with its JSON text: a reply to one window's page
    // function, a part of an array reply to it, or an event for every listener of it.
    struct OutgoingReply {
        std::string label;
        std::uint32_t function;
        std::string json;
    };
    struct OutgoingPart {
        std::string label;
        std::uint32_t function;
        std::string json;
    };
    struct OutgoingEvent {
        std::string event;
        std::string json;
    };
    using Outgoing = std::variant<OutgoingReply, OutgoingPart, OutgoingEvent>;

    void route_plugin(const std::string& label, const Envelope& envelope, Json args);
    void dispatch(const std::string& label, Envelope envelope, Json args);
    void handle_event_module(const std::string& label, std::string_view op, Json msg,
                             std::uint32_t callback, std::uint32_t error);
    // Fails the invocation with `text` as its error.
    void reject_text(const std::string& label, const std::string& text, std::uint32_t callback,
                     std::uint32_t error);
    void console(const std::string& label, std::string_view level, std::string_view text);
    void enqueue(Outgoing item);
    void flush();
    std::vector<Outgoing> take_batch();
    void deliver(std::vector<Outgoing> items);
    void on_delivered(std::uint64_t generation);

    std::shared_ptr<Platform> platform_;
    std::string invoke_key_;
    InvokeHandler handler_;
    std::thread::id main_thread_;

    // Main thread only.
    std::unordered_map<std::string, std::vector<Subscription>> subscriptions_;
    std::uint32_t next_subscription_ = 1;

    // Main thread only: delivery calls the pages have not yet run, counted per document
    // generation (a new document never runs the calls made into the old one).
    std::size_t in_flight_ = 0;
    std::uint64_t generation_ = 0;
    bool flushing_ = false;

    std::mutex queue_mutex_;
    std::deque<Outgoing> queue_;  // guarded by queue_mutex_
};

}  // namespace corvane::fw
