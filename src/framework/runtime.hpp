// The command runtime: a fixed-size Asio thread pool, created on first use, on which
// every accepted invocation runs as a detached coroutine. It lives until the process
// ends and is never joined (the process exits from the event loop).
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/thread_pool.hpp>

namespace corvane::fw {

asio::thread_pool& command_runtime();

// Spawns a task on the command runtime and drops its handle. An exception escaping
// the task is confined to it: it is written to standard error, nothing else happens.
void spawn(asio::awaitable<void> task);

// Work that must be done as the last window closes, just before the process ends, such
// as removing files that only a running task would have cleaned up. It runs on the main
// thread while command tasks may still be running, so it must be quick and take only
// locks that tasks hold briefly. One cleanup per process; a later call replaces it.
void set_exit_cleanup(void (*cleanup)());
void run_exit_cleanup();

}  // namespace corvane::fw
