// An asynchronous connection pool over SQLite.
//
// Every connection lives on a thread of its own and does all its SQLite work there.
// A caller waiting for a connection or for its statement is a suspended coroutine: it
// holds no thread of the runtime it came from, and it resumes on its own executor.
// Errors come back as display texts ("Database: database is locked (code 5)", the
// pool's time-out text), which the commands hand on unchanged.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/clock.hpp"
#include "framework/expected.hpp"
#include "sql/address.hpp"
#include "sql/row.hpp"

struct sqlite3;

namespace corvane::sql {

inline constexpr const char* kPoolTimedOut = "Pool timed out while waiting for an open connection";

struct PoolOptions {
    std::size_t max_connections = 10;
    std::chrono::milliseconds acquire_timeout = std::chrono::seconds(30);
    // A connection idle longer than this is closed; one older than the lifetime is
    // closed instead of being reused. Connections are opened only on demand: none is
    // kept open for its own sake.
    std::chrono::milliseconds idle_timeout = std::chrono::seconds(600);
    std::chrono::milliseconds max_lifetime = std::chrono::seconds(1800);
    // An idle connection is checked on its thread before a caller gets it.
    bool test_before_acquire = true;
    // How long a statement waits on a lock held by another connection.
    std::chrono::milliseconds busy_timeout = std::chrono::seconds(5);
    // Where the acquire deadline and the idle and lifetime limits read the time
    // (framework/clock.hpp); the steady clock when not given. SQLite's busy time-out is
    // SQLite's own and keeps to the real time.
    std::shared_ptr<const Clock> clock;
};

class Pool {
  public:
    // Reads the address, starts the upkeep on `upkeep` and opens one connection
    // at once (creating the file when the mode allows), which stays in the pool idle.
    static asio::awaitable<Expected<std::shared_ptr<Pool>>> open(std::string address,
                                                                 asio::any_io_executor upkeep,
                                                                 PoolOptions options = {});

    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    asio::awaitable<Expected<ExecResult>> execute(std::string sql, Params params = {});
    asio::awaitable<Expected<std::optional<Row>>> fetch_optional(std::string sql,
                                                                 Params params = {});

    // Runs the query and calls `visit` for each row on the connection's thread, so the
    // caller can build its own values without an intermediate copy. A failure returned
    // by `visit` stops the statement and becomes the result.
    using Visitor = std::function<Status(const RowView&)>;
    asio::awaitable<Status> for_each_row(std::string sql, Params params, Visitor visit);

    // Runs `work` with a connection on that connection's thread. The building block of
    // the operations above.
    asio::awaitable<Status> run(std::function<Status(sqlite3*)> work);

    // Open connections (in use, idle or being opened) and idle ones.
    std::size_t size() const;
    std::size_t idle_count() const;

    struct Shared;  // the pool's state; operations in flight keep it alive
    explicit Pool(std::shared_ptr<Shared> shared);

  private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace corvane::sql
