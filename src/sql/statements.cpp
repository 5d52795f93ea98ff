// The pool's statement operations, built on Pool::run: each prepares, binds and steps
// one statement on the connection's own thread.
#include <sqlite3.h>

#include <utility>

#include "sql/connection.hpp"
#include "sql/pool.hpp"

namespace corvane::sql {
namespace {

// Owns one prepared statement and finalizes it when destroyed. It can only be moved, which is how
// Expected carries it out of prepare.
class Statement {
  public:
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    // Finalizing a null statement, as left behind by a failed prepare or by a move, does nothing.
    ~Statement() { sqlite3_finalize(stmt_); }

    static Expected<Statement> prepare(sqlite3* db, const std::string& sql, const Params& params) {
        Statement s(db);
        // The length counts the terminating NUL. No tail pointer is asked for, so any text after
        // the first statement is ignored.
        int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size() + 1), &s.stmt_,
                                    nullptr);
        if (rc != SQLITE_OK)
            return fail(error_text(db, rc));
        // SQL made only of blanks or comments prepares with SQLITE_OK but yields no statement.
        if (!s.stmt_)
            return fail("Database: the statement is empty");
        for (std::size_t i = 0; i < params.size(); ++i) {
            // SQLite numbers parameters from 1, so params[0] binds to the first placeholder.
            rc = s.bind(static_cast<int>(i + 1), params[i]);
            if (rc != SQLITE_OK)
                return fail(error_text(db, rc));
        }
        return s;
    }

    // The source is left holding a null statement, so only the new object finalizes it.
    Statement(Statement&& other) noexcept
        : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

    // SQLITE_ROW, SQLITE_DONE or a failure.
    Expected<int> step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW || rc == SQLITE_DONE)
            return rc;
        return fail(error_text(db_, rc));
    }

    sqlite3_stmt* get() const { return stmt_; }

  private:
    explicit Statement(sqlite3* db) : db_(db) {}

    // The values live in the pending operation until the statement is finalized, so
    // SQLite need not copy them.
    int bind(int index, const Value& value) {
        struct Binder {
            sqlite3_stmt* s;
            int i;
            int operator()(std::monostate) const { return sqlite3_bind_null(s, i); }
            int operator()(std::int64_t v) const { return sqlite3_bind_int64(s, i, v); }
            int operator()(double v) const { return sqlite3_bind_double(s, i, v); }
            int operator()(const std::string& v) const {
                return sqlite3_bind_text64(s, i, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8);
            }
        };
        return std::visit(Binder{stmt_, index}, value);
    }

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

Status each_row(sqlite3* db, const std::string& sql, const Params& params,
                const Pool::Visitor& visit) {
    auto stmt = Statement::prepare(db, sql, params);
    if (!stmt)
        return stmt.failure();
    // One view serves every row: it holds only the statement pointer and reads whatever row the
    // last step produced.
    const RowView row(stmt->get());
    for (;;) {
        auto rc = stmt->step();
        if (!rc)
            return rc.failure();
        if (*rc == SQLITE_DONE)
            return ok();
        // A failing visit returns before the next step; the statement is then finalized as stmt
        // leaves scope.
        if (Status s = visit(row); !s)
            return s;
    }
}

}  // namespace

asio::awaitable<Expected<ExecResult>> Pool::execute(std::string sql, Params params) {
    ExecResult result;
    // The lambda captures sql, params and result by reference. This holds because run is awaited
    // right here, before this frame can end.
    Status s = co_await run([&](sqlite3* db) -> Status {
        auto stmt = Statement::prepare(db, sql, params);
        if (!stmt)
            return stmt.failure();
        // Any rows the statement produces are stepped over and dropped.
        for (;;) {
            auto rc = stmt->step();
            if (!rc)
                return rc.failure();
            if (*rc == SQLITE_DONE)
                break;
        }
        // Both values are read on the same connection, inside the work, directly after the final
        // step.
        result.rows_affected = static_cast<std::uint64_t>(sqlite3_changes64(db));
        result.last_insert_rowid = sqlite3_last_insert_rowid(db);
        return ok();
    });
    if (!s)
        co_return s.failure();
    co_return result;
}

asio::awaitable<Expected<std::optional<Row>>> Pool::fetch_optional(std::string sql, Params params) {
    std::optional<Row> row;
    Status s = co_await run([&](sqlite3* db) -> Status {
        auto stmt = Statement::prepare(db, sql, params);
        if (!stmt)
            return stmt.failure();
        // There is a single step: rows after the first are never read and are dropped when the
        // statement is finalized.
        auto rc = stmt->step();
        if (!rc)
            return rc.failure();
        if (*rc == SQLITE_ROW) {
            // A fresh names list is made on each call, so the returned Row owns its column names
            // alone.
            std::shared_ptr<const std::vector<std::string>> names;
            row = copy_row(RowView(stmt->get()), names);
        }
        return ok();
    });
    if (!s)
        co_return s.failure();
    co_return std::move(row);
}

asio::awaitable<Status> Pool::for_each_row(std::string sql, Params params, Visitor visit) {
    co_return co_await run([&](sqlite3* db) { return each_row(db, sql, params, visit); });
}

}  // namespace corvane::sql
