#include "database/pool_slot.hpp"

#include <utility>

namespace corvane::db {
namespace {

// Never destroyed: the pool is abandoned with the process, not closed at exit, so a
// statement still running on a connection thread is not waited for.
std::shared_ptr<sql::Pool>& slot() {
    static auto* pool = new std::shared_ptr<sql::Pool>();
    return *pool;
}

}  // namespace

std::shared_ptr<sql::Pool> database_pool() {
    return slot();
}

void fill_database_pool(std::shared_ptr<sql::Pool> pool) {
    std::shared_ptr<sql::Pool> old = std::exchange(slot(), std::move(pool));
}

}  // namespace corvane::db
