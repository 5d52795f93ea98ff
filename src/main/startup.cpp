#include "main/startup.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "database/init.hpp"
#include "framework/app.hpp"
#include "main/app_settings.hpp"
#include "main/command_surface.hpp"
#include "main/context.hpp"

namespace corvane {
namespace {

constexpr int kStartupFailure = 101;

struct StartupError {
    std::string text;
};

[[noreturn]] void fail_startup(const std::string& fixed, const std::string& description) {
    throw StartupError{fixed + ": " + description};
}

// The settings are read before it starts; a failure among them is reported where that
// setting is first needed: the data folder's by the database set-up, the catalogue's and
// the limits' once the database is set up.
asio::awaitable<void> async_main(asio::any_io_executor upkeep_runtime, AppSettings settings) {
    // The routine's one suspension point.
    Status db = co_await db::init_database(settings.data_dir, upkeep_runtime);
    if (!db)
        fail_startup("Failed to initialize database", db.error());

    fw::Builder builder;
    if (!settings.commands)
        fail_startup("error while running application", settings.commands.error());
    builder.invoke_handler(command_handler(*settings.commands));
    fw::AppContext context = make_app_context(*settings.commands, settings.automation);

    Status run = builder.run(std::move(context));
    fail_startup("error while running application", run.error());
}

}  // namespace

int run_async_main() {
    // The upkeep runtime, the first one built: its workers only run the connection pool's
    // upkeep. How many there are is left to Asio.
    std::unique_ptr<asio::thread_pool> upkeep_runtime;
    try {
        upkeep_runtime = std::make_unique<asio::thread_pool>();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
        return kStartupFailure;
    }

    // The one reading of the process's environment.
    AppSettings settings =
        read_app_settings([](const char* name) -> const char* { return std::getenv(name); });

    // The main thread runs the start-up routine itself, then the window's event loop
    // inside it; only the pool's upkeep uses the upkeep runtime's workers.
    asio::io_context main_thread;
    std::string failure;
    asio::co_spawn(main_thread, async_main(upkeep_runtime->get_executor(), std::move(settings)),
                   [&](std::exception_ptr e) {
                       if (!e)
                           return;
                       try {
                           std::rethrow_exception(e);
                       } catch (const StartupError& s) {
                           failure = s.text;
                       } catch (const std::exception& ex) {
                           failure = std::string("error while running application: ") + ex.what();
                       }
                   });
    main_thread.run();
    std::fprintf(stderr, "%s\n", failure.c_str());
    std::fflush(stderr);
    // The upkeep runtime, the pool in its slot and their threads are all still alive:
    // end the process without joining any of them, so no wait of theirs delays the exit.
    std::_Exit(kStartupFailure);
}

}  // namespace corvane
