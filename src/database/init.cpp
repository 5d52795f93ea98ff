#include "database/init.hpp"

namespace corvane::db {

// Filled in with the database set-up; until then start-up goes straight on.
asio::awaitable<Status> init_database(asio::any_io_executor) { co_return ok(); }

}  // namespace corvane::db
