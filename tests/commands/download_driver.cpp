// A stand-alone process that reads its settings from its environment as the app does,
// sets up the database under $HOME and runs one download, so that a test can kill it
// with SIGKILL mid-stream and inspect what is left.
//
//   download_driver MOD_ID CATEGORY
//
// Prints the download's own lines, then "RESULT ok PATH" or "RESULT error TEXT".
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "commands/download.hpp"
#include "commands/settings.hpp"
#include "database/data_dir.hpp"
#include "database/init.hpp"
#include "framework/log.hpp"

int main(int argc, char** argv) {
    using namespace corvane;
    if (argc != 3) {
        std::fprintf(stderr, "usage: download_driver MOD_ID CATEGORY\n");
        return 2;
    }
    const auto mod_id = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
    const std::string category = argv[2];
    const db::Environment env = [](const char* name) -> const char* { return std::getenv(name); };
    Expected<std::filesystem::path> data_dir = db::app_data_dir(env);
    Expected<cmd::Settings> settings = cmd::read_settings(env);

    asio::thread_pool upkeep_runtime(2);
    asio::thread_pool commands(2);
    std::promise<void> finished;
    std::optional<Expected<std::string>> result;
    asio::co_spawn(
        commands,
        [&]() -> asio::awaitable<void> {
            Status db = co_await db::init_database(data_dir, upkeep_runtime.get_executor());
            if (!db) {
                result.emplace(db.failure());
                co_return;
            }
            if (!settings) {
                result.emplace(settings.failure());
                co_return;
            }
            settings->data_dir = *data_dir;
            // Named: GCC 12 mishandles a temporary record passed to a coroutine in a co_await.
            cmd::ModDownload mod{.mod_id = mod_id,
                                 .api_key = settings->api_key,
                                 .mod_name = "Driven",
                                 .mod_description = "",
                                 .mod_author = "",
                                 .mod_category = category,
                                 .mod_category_color = "#000",
                                 .mod_category_icon = ""};
            result.emplace(co_await cmd::download_mod(*settings, std::move(mod), fw::AppHandle{}));
        },
        [&](std::exception_ptr) { finished.set_value(); });
    finished.get_future().wait();
    if (!result)
        result.emplace(fail("the download task ended with an exception"));
    print_line(*result ? "RESULT ok " + **result : "RESULT error " + result->error());
    std::fflush(stdout);
    std::_Exit(0);
}
