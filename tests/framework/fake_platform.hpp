// A Platform that records what the core asks of the toolkit, for the tests and the
// benchmarks. The thread that runs the posted tasks plays the main thread: tasks posted
// from any thread wait until run_posted() (or run_until()) runs them.
//
// By default a function call for the page is recorded as it came (`calls`) and, as the
// script a page would evaluate for it, in `scripts` beside the plain scripts, in order;
// what it delivers reads back through delivered() and answers(). Built with
// Keep::counts it keeps no text: only counts and a note of each reply, for the
// measurements, whose figures the recorded texts would distort.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/detail/app_origin.hpp"
#include "framework/detail/delivery_reader.hpp"
#include "framework/detail/page_bridge.hpp"
#include "framework/detail/page_scripts.hpp"
#include "framework/detail/platform.hpp"
#include "framework/json.hpp"

namespace corvane::test {

class FakePlatform : public fw::Platform {
  public:
    enum class Keep { everything, counts };
    explicit FakePlatform(Keep keep = Keep::everything) : keep_(keep) {}

    void post(std::function<void()> task) override {
        {
            std::lock_guard lock(mutex_);
            posted_.push_back(std::move(task));
        }
        posted_cv_.notify_one();
    }
    void evaluate_script(const std::string& label, const std::string& script) override {
        ++page_scripts;
        if (keep_ == Keep::everything)
            scripts.emplace_back(label, script);
    }
    // The page runs each call at once, unless `hold_calls` keeps them waiting in `held`
    // until finish_held().
    void call_function(const std::string& label, const std::string& body,
                       std::vector<TextArgument> args, std::function<void()> done) override {
        ++page_scripts;
        if (keep_ == Keep::counts) {
            count(args);
            args.clear();  // gone before the next call is made, as once WebKit has them
        } else {
            scripts.emplace_back(label, fw::function_call_script(body, args));
            calls.push_back({label, body, std::move(args)});
        }
        if (hold_calls)
            held.push_back(std::move(done));
        else
            done();
    }
    void finish_held() {
        std::vector<std::function<void()>> now;
        now.swap(held);
        for (auto& done : now)
            done();
    }
    std::string current_url(const std::string&) override { return url; }
    void show_folder_dialog(const std::string& title,
                            std::function<void(std::optional<std::string>)> done) override {
        dialogs.emplace_back(title, std::move(done));
    }
    void open_external(const std::string& u) override { opened.push_back(u); }

    std::size_t pending() {
        std::lock_guard lock(mutex_);
        return posted_.size();
    }
    // Runs posted tasks, including those they post, until none is left.
    void run_posted() {
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(mutex_);
                if (posted_.empty())
                    return;
                task = std::move(posted_.front());
                posted_.pop_front();
            }
            task();
        }
    }
    // Runs posted tasks as they come until `stop` is set and none is left: the main loop
    // of a measurement whose work runs on other threads.
    void run_until(const std::atomic<bool>& stop) {
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                posted_cv_.wait_for(lock, std::chrono::milliseconds(20),
                                    [&] { return !posted_.empty(); });
                if (posted_.empty() && stop)
                    return;
            }
            run_posted();
        }
    }

    struct Call {
        std::string label;
        std::string body;
        std::vector<TextArgument> args;
    };
    // One reply or one event for one listener, as the page's delivery function sees it.
    struct Delivery {
        bool is_event = false;
        std::uint32_t function = 0;      // window["_" + function]
        Json value;                      // the reply's value, or the event's payload
        std::uint32_t subscription = 0;  // events only
        std::string event;               // events only
    };
    // Parts of array replies wait in `parts` (by page function) for their answer, which
    // then carries every part's elements followed by its own, as the page sees it.
    static std::vector<Delivery> delivered(const Call& call, std::map<std::uint32_t, Json>& parts) {
        using fw::delivery::Kind;
        std::vector<Delivery> out;
        for (fw::delivery::Entry& e : fw::delivery::read_call(call.args)) {
            Delivery d;
            d.is_event = e.kind == Kind::event;
            d.function = e.function;
            if (d.is_event) {
                d.subscription = e.subscription;
                d.event = std::move(e.event);
                d.value = std::move(e.payload);
                out.push_back(std::move(d));
                continue;
            }
            Json value = Json::parse(e.value);
            if (e.kind == Kind::part) {
                Json& kept = parts[d.function];
                for (Json& v : value)
                    kept.push_back(std::move(v));
                continue;
            }
            if (auto it = parts.find(d.function); it != parts.end()) {
                for (Json& v : value)
                    it->second.push_back(std::move(v));
                value = std::move(it->second);
                parts.erase(it);
            }
            d.value = std::move(value);
            out.push_back(std::move(d));
        }
        return out;
    }
    static std::vector<Delivery> delivered(const Call& call) {
        std::map<std::uint32_t, Json> parts;
        return delivered(call, parts);
    }
    std::vector<Delivery> delivered() const {
        std::vector<Delivery> out;
        std::map<std::uint32_t, Json> parts;
        for (const Call& c : calls)
            for (Delivery& d : delivered(c, parts))
                out.push_back(std::move(d));
        return out;
    }
    // The replies, in delivery order: the page function and the value.
    std::vector<std::pair<std::uint32_t, Json>> answers() const {
        std::vector<std::pair<std::uint32_t, Json>> out;
        for (Delivery& d : delivered())
            if (!d.is_event)
                out.emplace_back(d.function, std::move(d.value));
        return out;
    }
    // Forgets what was kept so far, counts included.
    void clear() {
        scripts.clear();
        calls.clear();
        page_scripts = 0;
        events.clear();
        replies.clear();
    }

    // Kept in either mode: the scripts and function calls the pages were given.
    std::uint64_t page_scripts = 0;
    // Keep::counts only: the events handed to listeners, by name, and for each page
    // function the size and the first bytes of the last reply's own value (its parts
    // not included).
    struct ReplyNote {
        std::size_t size = 0;
        std::string head;
    };
    static constexpr std::size_t kReplyHeadBytes = 160;
    std::map<std::string, std::uint64_t> events;
    std::map<std::uint32_t, ReplyNote> replies;

    std::string url = std::string(fw::kAppOrigin) + "/index.html";
    std::vector<std::pair<std::string, std::string>> scripts;  // label, script
    std::vector<Call> calls;
    std::vector<std::pair<std::string, std::function<void(std::optional<std::string>)>>> dialogs;
    std::vector<std::string> opened;
    bool hold_calls = false;
    std::vector<std::function<void()>> held;

  private:
    void count(const std::vector<TextArgument>& args) {
        for (const fw::delivery::Entry& e : fw::delivery::read_call(args)) {
            if (e.kind == fw::delivery::Kind::event)
                ++events[e.event];
            else if (e.kind == fw::delivery::Kind::reply)
                replies[e.function] = {e.value.size(),
                                       std::string(e.value.substr(0, kReplyHeadBytes))};
        }
    }

    Keep keep_;
    std::mutex mutex_;
    std::condition_variable posted_cv_;
    std::deque<std::function<void()>> posted_;
};

}  // namespace corvane::test
