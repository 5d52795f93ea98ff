#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "framework/expected.hpp"

namespace corvane::db {

// Creates the data folder, opens or creates "mods.db" through the connection pool,
// brings the schema up to date and fills the database slot. `upkeep` is the
// executor (the upkeep runtime) on which the pool's upkeep runs. A failure carries the
// description that start-up prints after "Failed to initialize database: ".
asio::awaitable<Status> init_database(asio::any_io_executor upkeep);

}  // namespace corvane::db
