// Values going into and coming out of SQLite statements.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3_stmt;

namespace corvane::sql {

// A bound parameter. Statements take values only through binding, never by splicing
// text into the SQL.
using Value = std::variant<std::monostate, std::int64_t, double, std::string>;
using Params = std::vector<Value>;

// SQLite's storage classes.
enum class Type { Integer, Real, Text, Blob, Null };

// The current row of a running statement. Valid only during the visitor call that
// receives it, on the connection's own thread.
class RowView {
  public:
    explicit RowView(sqlite3_stmt* stmt) : stmt_(stmt) {}

    int column_count() const;
    std::string_view column_name(int i) const;
    // The result column of that name (exact match), or nothing.
    std::optional<int> index_of(std::string_view name) const;

    Type type(int i) const;
    std::int64_t integer(int i) const;
    double real(int i) const;
    // SQLite's text form of whatever the column holds: digits for an INTEGER, SQLite's
    // rendering of a REAL, the bytes of a TEXT or BLOB, and the empty text for NULL.
    std::string_view text(int i) const;

  private:
    sqlite3_stmt* stmt_;
};

struct Blob {
    std::string bytes;
};

// One column of a row copied out of its statement.
using Column = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

// A row copied out of its statement, with its columns found by name.
class Row {
  public:
    Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<Column> columns)
        : names_(std::move(names)), columns_(std::move(columns)) {}

    // The column of that name, or nullptr when the result has none.
    const Column* get(std::string_view name) const;
    const std::vector<std::string>& names() const { return *names_; }
    const std::vector<Column>& columns() const { return columns_; }

  private:
    std::shared_ptr<const std::vector<std::string>> names_;
    std::vector<Column> columns_;
};

// Copies the current row out of its statement. `names` is filled on the first call and
// shared by the rows of one result after it.
Row copy_row(const RowView& view, std::shared_ptr<const std::vector<std::string>>& names);

struct ExecResult {
    std::uint64_t rows_affected = 0;
    std::int64_t last_insert_rowid = 0;
};

}  // namespace corvane::sql
