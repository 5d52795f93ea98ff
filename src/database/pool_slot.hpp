// The process-wide `DatabasePool` slot: empty, or a shared handle to the pool.
//
// Start-up fills it once before any command can run; readers take no lock. Filling it
// releases the handle it held before (tests use that to start over with an empty slot).
#pragma once

#include <memory>

#include "sql/pool.hpp"

namespace corvane::db {

// The pool, or nullptr while the slot is empty.
std::shared_ptr<sql::Pool> database_pool();

void fill_database_pool(std::shared_ptr<sql::Pool> pool);

}  // namespace corvane::db
