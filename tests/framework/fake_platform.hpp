// A Platform that records what the core asks of the toolkit. The test thread plays the
// main thread: tasks posted from any thread wait until run_posted() runs them.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/platform.hpp"

namespace corvane::fw::testing {

class FakePlatform : public Platform {
  public:
    void post(std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(task));
    }
    void evaluate_script(const std::string& label, const std::string& script) override {
        scripts.emplace_back(label, script);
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

    std::string url = "corvane://localhost/index.html";
    std::vector<std::pair<std::string, std::string>> scripts;  // label, script
    std::vector<std::pair<std::string, std::function<void(std::optional<std::string>)>>> dialogs;
    std::vector<std::string> opened;

  private:
    std::mutex mutex_;
    std::deque<std::function<void()>> posted_;
};

}  // namespace corvane::fw::testing
