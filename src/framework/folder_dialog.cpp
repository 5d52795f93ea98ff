#include "framework/folder_dialog.hpp"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>

#include "utf8/utf8.hpp"

namespace corvane::fw {

asio::awaitable<std::optional<std::string>> pick_folder(WindowHandle window, std::string title) {
    // Dialogs belong to the main thread; the coroutine stays suspended (holding no
    // worker) until the user is done, then resumes on its own executor.
    auto initiate = [window = std::move(window), title = std::move(title)](auto handler) {
        using Handler = decltype(handler);
        struct Pending {
            Handler handler;
            asio::executor_work_guard<asio::associated_executor_t<Handler>> work;
        };
        auto work = asio::make_work_guard(handler);
        auto pending = std::make_shared<Pending>(Pending{std::move(handler), std::move(work)});
        auto answer = [pending](std::optional<std::string> path) {
            if (!pending->work.owns_work())
                return;  // answered already
            // A name that is not valid UTF-8 has no faithful text form: with
            // replacement characters it would name another folder, and whatever is
            // saved under it would go there. No choice is answered instead.
            if (path && !utf8::is_valid(*path))
                path.reset();
            auto ex = pending->work.get_executor();
            asio::post(ex, [h = std::move(pending->handler), path = std::move(path)]() mutable {
                std::move(h)(std::move(path));
            });
            pending->work.reset();
        };
        if (!window.show_folder_dialog(title, answer))
            answer(std::nullopt);  // the application is gone
    };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable),
                                            void(std::optional<std::string>)>(std::move(initiate),
                                                                              asio::use_awaitable);
}

}  // namespace corvane::fw
