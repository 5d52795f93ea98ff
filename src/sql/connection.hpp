// One SQLite connection of the pool and the thread that does all of its work, and how
// a coroutine has work run on that thread.
#pragma once

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "framework/clock.hpp"
#include "framework/expected.hpp"
#include "sql/address.hpp"

struct sqlite3;

namespace corvane::sql {

// A thread that runs posted tasks in order. (Not an asio::thread_pool: asio signals
// its condition variable after unlocking, so a poster can still be inside post() when
// the task it posted has finished and the connection is being destroyed. Here the
// poster signals while holding the lock, and the destructor takes the lock first.)
class WorkerThread {
  public:
    WorkerThread() : thread_([this] { loop(); }) {}
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Runs the tasks still queued, then ends the thread.
    ~WorkerThread() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            wake_.notify_one();
        }
        thread_.join();
    }

    template <class F>
    void post(F f) {
        struct Impl final : Task {
            F f;
            explicit Impl(F fn) : f(std::move(fn)) {}
            void run() override { f(); }
        };
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::make_unique<Impl>(std::move(f)));
        wake_.notify_one();
    }

  private:
    struct Task {
        virtual ~Task() = default;
        virtual void run() = 0;
    };

    void loop() {
        for (;;) {
            std::unique_ptr<Task> task;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
                if (tasks_.empty())
                    return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task->run();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::unique_ptr<Task>> tasks_;
    bool stopping_ = false;
    std::thread thread_;  // last: starts once the rest exists
};

// One SQLite connection and the thread that does all of its work.
struct Connection {
    WorkerThread thread;
    sqlite3* db = nullptr;
    // On the pool's clock (PoolOptions::clock), set when the connection is opened.
    Clock::time_point created{};
    Clock::time_point last_used{};

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Closes the handle on its own thread, then waits for the thread to end. Never
    // called from that thread: connections are released by their callers or by the
    // upkeep, which run elsewhere.
    ~Connection();
};

// Runs `work` on `thread` and completes on the caller's executor, which counts as
// busy meanwhile (so an io_context driving the caller does not run out of work).
template <class Token>
auto async_on_thread(WorkerThread& thread, std::function<Status()> work, Token&& token) {
    return asio::async_initiate<Token, void(Status)>(
        [&thread](auto handler, std::function<Status()> work) {
            auto home = asio::prefer(asio::get_associated_executor(handler),
                                     asio::execution::outstanding_work.tracked);
            thread.post([handler = std::move(handler), work = std::move(work),
                         home = std::move(home)]() mutable {
                Status result = ok();
                try {
                    result = work();
                } catch (const std::exception& e) {
                    result = fail(std::string("Internal: ") + e.what());
                }
                asio::post(home,
                           [handler = std::move(handler), result = std::move(result)]() mutable {
                               std::move(handler)(std::move(result));
                           });
            });
        },
        token, std::move(work));
}

// Opens the connection's database on the calling thread (the connection's own) and
// sets it up for the pool: extended result codes, the busy time-out, foreign keys.
Status open_database(Connection& conn, const Address& address,
                     std::chrono::milliseconds busy_timeout);

// Turns the connection's last error into its display text.
std::string error_text(sqlite3* db, int code);

}  // namespace corvane::sql
