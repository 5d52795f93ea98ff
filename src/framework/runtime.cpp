#include "framework/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <thread>

namespace corvane::fw {

asio::thread_pool& command_runtime() {
    // Deliberately leaked: the process ends from the event loop with exit(), and
    // joining workers that may be mid-download at that point would only delay it.
    static asio::thread_pool* pool =
        new asio::thread_pool(std::max(4u, std::thread::hardware_concurrency()));
    return *pool;
}

void spawn(asio::awaitable<void> task) {
    asio::co_spawn(command_runtime(), std::move(task), [](std::exception_ptr e) {
        if (!e)
            return;
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            std::fprintf(stderr, "command task failed: %s\n", ex.what());
        } catch (...) {
            std::fprintf(stderr, "command task failed\n");
        }
    });
}

namespace {
std::atomic<void (*)()> g_exit_cleanup{nullptr};
}

void set_exit_cleanup(void (*cleanup)()) {
    g_exit_cleanup.store(cleanup);
}

void run_exit_cleanup() {
    if (auto cleanup = g_exit_cleanup.load())
        cleanup();
}

}  // namespace corvane::fw
