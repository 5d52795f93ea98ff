// Direct access to a database file, beside the pool, for setting up and checking files.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane::test {

// Opens its own sqlite3 connection to a database file, apart from the pool, so tests can seed rows
// and read back what the code under test stored. Errors are reported with ADD_FAILURE: the test is
// marked failed and keeps running, and nothing is thrown. Copying is deleted because each object
// closes its single handle in the destructor.
class SqliteFile {
  public:
    // SQLITE_OPEN_CREATE makes the file if it is missing. The 10-second busy timeout lets a
    // statement wait for a lock another connection holds, instead of returning SQLITE_BUSY at
    // once.
    explicit SqliteFile(const std::filesystem::path& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "cannot open " << path;
        }
        sqlite3_busy_timeout(db_, 10000);
    }
    ~SqliteFile() { sqlite3_close_v2(db_); }
    SqliteFile(const SqliteFile&) = delete;
    SqliteFile& operator=(const SqliteFile&) = delete;

    // Runs one or more statements with no row callback. sqlite3_free is called in every case, and
    // it accepts the null message left when every statement succeeds.
    void exec(const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << (message ? message : "?");
        }
        sqlite3_free(message);
    }

    // Every row, every column as text; NULL as nullopt.
    using Cells = std::vector<std::optional<std::string>>;
    // Prepares only the first statement of `sql`. It steps until a step returns anything other
    // than SQLITE_ROW, and it finalizes the statement before returning.
    std::vector<Cells> rows(const std::string& sql) {
        std::vector<Cells> out;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
            return out;
        }
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            Cells row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                if (sqlite3_column_type(stmt, i) == SQLITE_NULL) {
                    row.emplace_back();
                } else {
                    // sqlite3_column_text gives the text form of any non-NULL value, so an integer
                    // 1 comes back as "1".
                    row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)));
                }
            }
            out.push_back(std::move(row));
        }
        sqlite3_finalize(stmt);
        return out;
    }

    // The first column of the first row, or "" when there is none.
    std::string scalar(const std::string& sql) {
        auto r = rows(sql);
        // A NULL first cell also gives "", so an empty result and a NULL cell look the same to the
        // caller.
        return r.empty() || r[0].empty() || !r[0][0] ? std::string() : *r[0][0];
    }

    std::vector<std::string> columns(const std::string& table) {
        std::vector<std::string> names;
        for (auto& row : rows("PRAGMA table_info(" + table + ")"))
            names.push_back(*row[1]);
        return names;
    }

    sqlite3* handle() { return db_; }

  private:
    sqlite3* db_ = nullptr;
};

}  // namespace corvane::test
