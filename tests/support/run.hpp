// Running a coroutine from a test or a benchmark: the one runner they share.
//
//   auto f = corvane::test::start_task(ex, pool->execute("..."));   // std::future
//   auto v = corvane::test::run_blocking(ex, some_task());          // waits
//   auto r = corvane::test::run_command(cmd::get_mods(...));        // on the command runtime
//   auto g = corvane::test::start_task(ex, [=]() -> asio::awaitable<T> { ... });
//
// Unlike co_spawn with use_future, the value need not be default-constructible
// (Expected<T> is not); an exception the task throws comes out of the future.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <exception>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include "framework/runtime.hpp"

namespace corvane::test {

// Starts the coroutine `make()` returns on `ex`. The callable is kept alive until the
// coroutine ends, so a lambda coroutine may use its captures.
template <class F>
requires std::is_invocable_v<F&>
auto start_task(asio::any_io_executor ex, F make) {
    using T = typename std::invoke_result_t<F&>::value_type;
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    asio::co_spawn(
        ex,
        [promise, make = std::move(make)]() mutable -> asio::awaitable<void> {
            try {
                if constexpr (std::is_void_v<T>) {
                    co_await make();
                    promise->set_value();
                } else {
                    promise->set_value(co_await make());
                }
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        },
        asio::detached);
    return future;
}

template <class T>
std::future<T> start_task(asio::any_io_executor ex, asio::awaitable<T> task) {
    return start_task(ex, [t = std::move(task)]() mutable { return std::move(t); });
}

// Runs `task` to completion on `ex` and hands back its value; exceptions are rethrown.
template <class T>
T run_blocking(asio::any_io_executor ex, asio::awaitable<T> task) {
    return start_task(ex, std::move(task)).get();
}

// Runs `task` on the command runtime, where the commands run in the app.
template <class T>
T run_command(asio::awaitable<T> task) {
    return run_blocking(fw::command_runtime().get_executor(), std::move(task));
}

}  // namespace corvane::test
