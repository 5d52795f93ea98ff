/*
 * Reads the current row of a running SQLite statement in place through RowView, whose members each
 * forward to a sqlite3_column call on the wrapped statement, and copies a row into an owning Row
 * through copy_row. The copy asks RowView::type for each column's storage class and picks the
 * matching reader. The rows of one result can share one list of column names, which Row::get
 * searches.
 */
#include "sql/row.hpp"

#include <sqlite3.h>

namespace corvane::sql {

int RowView::column_count() const {
    return sqlite3_column_count(stmt_);
}

std::string_view RowView::column_name(int i) const {
    const char* name = sqlite3_column_name(stmt_, i);
    // A null name from SQLite becomes the empty view rather than a view over a null pointer.
    return name ? std::string_view(name) : std::string_view();
}

// Linear scan with exact, case-sensitive comparison; when two columns share a name, the first one
// wins.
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
        // SQLITE_NULL, and any code not listed above, maps to Null.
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
    // The byte count is taken after the text, so it measures the text form: for example, 3 bytes
    // for the INTEGER 123.
    const int n = sqlite3_column_bytes(stmt_, i);
    return p ? std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n))
             : std::string_view();
}

const Column* Row::get(std::string_view name) const {
    // Uses the same first-match rule as RowView::index_of. The names and columns lists have equal
    // lengths because copy_row builds both from one column count.
    for (std::size_t i = 0; i < names_->size(); ++i) {
        if ((*names_)[i] == name)
            return &columns_[i];
    }
    return nullptr;
}

Row copy_row(const RowView& view, std::shared_ptr<const std::vector<std::string>>& names) {
    const int n = view.column_count();
    // Only the first row of a result builds the list; later calls reuse it, so every Row of that
    // result points at one vector.
    if (!names) {
        auto list = std::make_shared<std::vector<std::string>>();
        for (int i = 0; i < n; ++i)
            list->emplace_back(view.column_name(i));
        names = std::move(list);
    }
    std::vector<Column> columns;
    columns.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        switch (view.type(i)) {
            case Type::Integer:
                columns.emplace_back(view.integer(i));
                break;
            case Type::Real:
                columns.emplace_back(view.real(i));
                break;
            case Type::Text:
                columns.emplace_back(std::string(view.text(i)));
                break;
            case Type::Blob:
                // A BLOB is read through text(), which hands its bytes over unconverted, and is
                // kept as Blob so it stays distinct from TEXT.
                columns.emplace_back(Blob{std::string(view.text(i))});
                break;
            case Type::Null:
                columns.emplace_back(std::monostate{});
                break;
        }
    }
    return Row(names, std::move(columns));
}

}  // namespace corvane::sql
