#include "sql/row.hpp"

#include <sqlite3.h>

namespace corvane::sql {

int RowView::column_count() const {
    return sqlite3_column_count(stmt_);
}

std::string_view RowView::column_name(int i) const {
    const char* name = sqlite3_column_name(stmt_, i);
    return name ? std::string_view(name) : std::string_view();
}

std::optional<int> RowView::index_of(std::string_view name) const {
    const int n = column_count();
    for (int i = 0; i < n; ++i) {
        if (column_name(i) == name)
            return i;
    }
    return std::nullopt;
}

Type RowView::type(int i) const {
    switch (sqlite3_column_type(stmt_, i)) {
        case SQLITE_INTEGER:
            return Type::Integer;
        case SQLITE_FLOAT:
            return Type::Real;
        case SQLITE_TEXT:
            return Type::Text;
        case SQLITE_BLOB:
            return Type::Blob;
        default:
            return Type::Null;
    }
}

std::int64_t RowView::integer(int i) const {
    return sqlite3_column_int64(stmt_, i);
}

double RowView::real(int i) const {
    return sqlite3_column_double(stmt_, i);
}

std::string_view RowView::text(int i) const {
    // For a BLOB this gives its bytes as they are (the database is UTF-8, so nothing is
    // converted); for a number, SQLite's text form of it.
    const unsigned char* p = sqlite3_column_text(stmt_, i);
    const int n = sqlite3_column_bytes(stmt_, i);
    return p ? std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n))
             : std::string_view();
}

const Column* Row::get(std::string_view name) const {
    for (std::size_t i = 0; i < names_->size(); ++i) {
        if ((*names_)[i] == name)
            return &columns_[i];
    }
    return nullptr;
}

}  // namespace corvane::sql
