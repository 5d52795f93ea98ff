#include "sql/connection.hpp"

#include <sqlite3.h>

namespace corvane::sql {
namespace {

std::string sqlite_text(int code, const char* message) {
    return std::string("Database: ") + (message ? message : sqlite3_errstr(code)) + " (code " +
           std::to_string(code) + ")";
}

}  // namespace

Connection::~Connection() {
    thread.post([db = db] { sqlite3_close_v2(db); });
}

Status open_database(Connection& conn, const Address& address,
                     std::chrono::milliseconds busy_timeout) {
    // SQLite built with URI names on reads a name that begins with "file:" as
    // a URI; "./" before a relative path keeps it the plain path it is.
    const std::string name = address.path.front() == '/' ? address.path : "./" + address.path;
    const int rc = sqlite3_open_v2(name.c_str(), &conn.db, address.open_flags, nullptr);
    if (rc != SQLITE_OK)
        return fail(error_text(conn.db, rc));
    sqlite3_extended_result_codes(conn.db, 1);
    sqlite3_busy_timeout(conn.db, static_cast<int>(busy_timeout.count()));
    char* message = nullptr;
    const int fk = sqlite3_exec(conn.db, "PRAGMA foreign_keys = ON", nullptr, nullptr, &message);
    if (fk != SQLITE_OK) {
        std::string text = sqlite_text(fk, message);
        sqlite3_free(message);
        return fail(std::move(text));
    }
    return ok();
}

std::string error_text(sqlite3* db, int code) {
    if (!db)
        return sqlite_text(code, sqlite3_errstr(code));
    return sqlite_text(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

}  // namespace corvane::sql
