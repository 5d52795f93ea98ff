// A stand-alone process that sets up the database under $HOME and runs one download,
// so that a test can kill it with SIGKILL mid-stream and inspect what is left.
//
//   download_driver MOD_ID CATEGORY
//
// Prints the download's own lines, then "RESULT ok PATH" or "RESULT error TEXT".
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "commands/download.hpp"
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

    asio::thread_pool first_runtime(2);
    asio::io_context io;
    auto done = asio::co_spawn(
        io,
        [&]() -> asio::awaitable<Expected<std::string>> {
            Status db = co_await db::init_database(first_runtime.get_executor());
            if (!db) co_return db.failure();
            co_return co_await cmd::download_mod(mod_id, std::getenv("CORVANE_API_KEY"),
                                                 "Driven", "", "", category, "#000", "",
                                                 fw::AppHandle{});
        },
        asio::use_future);
    io.run();
    Expected<std::string> result = done.get();
    print_line(result ? "RESULT ok " + *result : "RESULT error " + result.error());
    std::fflush(stdout);
    std::_Exit(0);
}
