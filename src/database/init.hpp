#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <filesystem>

#include "framework/expected.hpp"

namespace corvane::db {

// Creates the data folder, opens or creates "mods.db" through the connection pool,
// brings the schema up to date and fills the database slot. `data_dir` is the data
// folder as the settings found it (app_data_dir), or why there is none, which fails the
// set-up with that text in double quotes. `upkeep` is the executor (the upkeep runtime)
// on which the pool's upkeep runs. A failure carries the description that start-up
// prints after "Failed to initialize database: ".
asio::awaitable<Status> init_database(Expected<std::filesystem::path> data_dir,
                                      asio::any_io_executor upkeep);

}  // namespace corvane::db
