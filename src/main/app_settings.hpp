// Everything the app takes from its environment, read once at start-up and handed from
// there to what needs it: the database set-up gets the data folder, the command handler
// the commands' settings, the application context the rest. Nothing else in the app
// reads the environment.
#pragma once

#include <filesystem>

#include "commands/settings.hpp"
#include "database/data_dir.hpp"
#include "framework/expected.hpp"

namespace corvane {

struct AppSettings {
    // The data folder, or "Failed to get home directory": the database set-up reports it.
    Expected<std::filesystem::path> data_dir;
    // The commands' settings, the data folder among them when there is one; or why the
    // catalogue's address, its key or a limit is refused, which start-up reports once the
    // database is set up.
    Expected<cmd::Settings> commands;
    // CORVANE_AUTOMATION=1: WebKit's WebDriver may drive the window.
    bool automation = false;
};

AppSettings read_app_settings(const db::Environment& env);

}  // namespace corvane
