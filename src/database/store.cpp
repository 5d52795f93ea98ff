#include "database/store.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "database/pool_slot.hpp"
#include "framework/log.hpp"
#include "sql/pool.hpp"

namespace corvane::db {
namespace {

constexpr const char* kNotInitialized = "Database not initialized";
constexpr std::size_t kLineBatchBytes = 64 * 1024;

// How values of an unexpected type are read. Only another program can store them (our
// own writes bind integers and texts and leave the rest to the column defaults), and
// such a row must not make the whole listing fail:
// - a text column takes SQLite's text form of whatever is stored (the digits of an
//   INTEGER, SQLite's rendering of a REAL, the bytes of a BLOB); NULL gives "";
// - `id` and `mod_id` give the decimal digits of an INTEGER, NULL gives "", anything
//   else its text form as above;
// - `enabled` is "true" when the value, read as a number the way SQLite converts it, is
//   not zero; NULL and text that is no number give "false".
// A column missing from the result altogether (a table made by other software) fails
// the listing with a text naming the column.

void assign_text(const sql::RowView& row, int i, std::string& into) {
    const std::string_view text = row.text(i);
    into.assign(text.data(), text.size());
}

void integer_text(const sql::RowView& row, int i, std::string& into) {
    if (row.type(i) == sql::Type::Integer) {
        into = std::to_string(row.integer(i));
    } else {
        assign_text(row, i, into);
    }
}

const char* enabled_text(const sql::RowView& row, int i) {
    if (row.type(i) == sql::Type::Integer)
        return row.integer(i) != 0 ? "true" : "false";
    return row.real(i) != 0.0 ? "true" : "false";
}

std::string missing_column(std::string_view name) {
    return "Decode: no column named \"" + std::string(name) + "\" in the result";
}

// The result columns of `names`, found by name once per query: the column order of
// `mods` differs between databases that were upgraded and ones made fresh.
template <std::size_t N>
Expected<std::array<int, N>> locate(const sql::RowView& row,
                                    const std::array<std::string_view, N>& names) {
    std::array<int, N> at{};
    for (std::size_t k = 0; k < N; ++k) {
        std::optional<int> i = row.index_of(names[k]);
        if (!i)
            return fail(missing_column(names[k]));
        at[k] = *i;
    }
    return at;
}

constexpr std::array<std::string_view, 12> kModColumns = {
    "id",       "mod_id",         "name",          "description", "author",  "version",
    "category", "category_color", "category_icon", "file_path",   "enabled", "downloaded_at"};

std::string file_error_text(const std::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

// A statement whose only outcome is done or its failure.
asio::awaitable<Status> exec(std::string statement, sql::Params params) {
    std::shared_ptr<sql::Pool> pool = database_pool();
    if (!pool)
        co_return fail(kNotInitialized);
    auto done = co_await pool->execute(std::move(statement), std::move(params));
    if (!done)
        co_return done.failure();
    co_return ok();
}

// The "Loaded mod" lines of a listing, gathered while its rows are read and printed once
// the count is known, in batches of whole lines: a write per line would cost a system
// call per row on a large library. Each batch ends with a line feed and is flushed
// before the next, so nothing interleaves mid-line.
class LoadedLines {
  public:
    void add(const LocalMod& m) {
        if (batches_.empty() || batches_.back().size() >= kLineBatchBytes)
            batches_.emplace_back().reserve(kLineBatchBytes + 256);
        std::string& batch = batches_.back();
        if (!batch.empty())
            batch.push_back('\n');
        batch.append("Loaded mod: ").append(m.name).append(" (ID: ").append(m.mod_id).append(")");
    }
    void print() const {
        for (const std::string& batch : batches_)
            print_line(batch);
    }

  private:
    std::vector<std::string> batches_;
};

// Fills `m` from one row of the listing query, whose columns are at `c`.
void read_local_mod(const sql::RowView& row, const std::array<int, 12>& c, LocalMod& m) {
    integer_text(row, c[0], m.id);
    integer_text(row, c[1], m.mod_id);
    assign_text(row, c[2], m.name);
    assign_text(row, c[3], m.description);
    assign_text(row, c[4], m.author);
    assign_text(row, c[5], m.version);
    assign_text(row, c[6], m.category);
    assign_text(row, c[7], m.category_color);
    assign_text(row, c[8], m.category_icon);
    assign_text(row, c[9], m.file_path);
    m.enabled = enabled_text(row, c[10]);
    assign_text(row, c[11], m.downloaded_at);
}

// Removes the file of a deleted row, unless another mod's row still names it.
void remove_file_of(const sql::Row& row) {
    // Only a stored TEXT is a path (the column's TEXT affinity already turns numbers into
    // text). A BLOB or NULL that another program left there is not turned into one: no
    // file is removed for it.
    const sql::Column* column = row.get("file_path");
    const std::string* path = column ? std::get_if<std::string>(column) : nullptr;
    const std::string shown = path ? *path : std::string();
    print_line("Found mod file at: " + shown);
    const sql::Column* other = row.get("shared_with");
    if (other && std::holds_alternative<std::int64_t>(*other)) {
        print_line("Keeping file: " + shown);
        print_line("File still used by mod with ID: " +
                   std::to_string(std::get<std::int64_t>(*other)));
        return;
    }
    print_line("Deleting file: " + shown);
    if (!path) {
        print_line("Failed to delete file: the stored file path is not text");
    } else if (path->find('\0') != std::string::npos) {
        // The system call would stop at the NUL and remove the file the text before it
        // names, which is not the stored path.
        print_line("Failed to delete file: the stored file path holds a NUL byte");
    } else if (::unlink(path->c_str()) == 0) {
        print_line("File deleted successfully");
    } else {
        // unlink, not std::filesystem::remove: a file that is already gone must count as
        // a failed removal, and a folder is never removed.
        print_line("Failed to delete file: " +
                   file_error_text(std::error_code(errno, std::system_category())));
    }
}

}  // namespace

asio::awaitable<Expected<std::size_t>> list_local_mods(LocalModSink sink) {
    std::shared_ptr<sql::Pool> pool = database_pool();
    if (!pool)
        co_return fail(kNotInitialized);

    print_line("Querying database for local mods...");
    std::optional<std::array<int, 12>> at;
    LocalMod row_mod;  // one for all rows: its texts keep their room from row to row
    LoadedLines lines;
    std::size_t count = 0;
    auto visit = [&](const sql::RowView& row) {
        if (!at) {
            auto found = locate(row, kModColumns);
            if (!found)
                return Status(found.failure());
            at = *found;
        }
        read_local_mod(row, *at, row_mod);
        lines.add(row_mod);
        ++count;
        return sink(row_mod);
    };
    Status fetched =
        co_await pool->for_each_row("SELECT * FROM mods ORDER BY downloaded_at DESC", {}, visit);
    if (!fetched) {
        print_line("Database query error: " + fetched.error());
        co_return fetched.failure();
    }
    print_line("Found " + std::to_string(count) + " rows in database");
    lines.print();
    print_line("Returning " + std::to_string(count) + " mods");
    co_return count;
}

asio::awaitable<Status> set_mod_enabled(std::uint32_t mod_id, bool enabled) {
    sql::Params params{std::int64_t{enabled ? 1 : 0}, std::int64_t{mod_id}};
    co_return co_await exec("UPDATE mods SET enabled = ? WHERE mod_id = ?", std::move(params));
}

asio::awaitable<Status> remove_mod(std::uint32_t mod_id) {
    std::shared_ptr<sql::Pool> pool = database_pool();
    if (!pool)
        co_return fail(kNotInitialized);
    const std::string id = std::to_string(mod_id);
    print_line("Deleting mod with ID: " + id);

    // Two mods whose files got one name in one folder share that file, and it must stay
    // for as long as one of their rows names it. So the row goes first, and the same
    // statement tells whether another mod's row still names its path: two deletes of
    // such a pair at once then never both keep the file, nor both take it for their own.
    // A failed DELETE leaves both the row and its file as they were.
    // Stepped to its end, so the DELETE is done before any file is touched.
    std::vector<sql::Row> deleted;
    std::shared_ptr<const std::vector<std::string>> names;
    sql::Pool::Visitor keep = [&](const sql::RowView& row) {
        deleted.push_back(sql::copy_row(row, names));
        return ok();
    };
    std::string statement =
        "DELETE FROM mods WHERE mod_id = ? RETURNING file_path, (SELECT other.mod_id FROM mods "
        "AS other WHERE other.file_path = mods.file_path AND other.mod_id <> mods.mod_id LIMIT "
        "1) AS shared_with";
    sql::Params params{std::int64_t{mod_id}};
    Status st =
        co_await pool->for_each_row(std::move(statement), std::move(params), std::move(keep));
    if (!st)
        co_return st;
    if (deleted.empty())
        print_line("No mod found with ID: " + id);
    for (const sql::Row& row : deleted)
        remove_file_of(row);
    print_line("Deleted " + std::to_string(deleted.size()) + " rows from database");
    co_return ok();
}

asio::awaitable<Status> insert_mod(ModRow row) {
    // The texts move into the pending statement, which owns them until it finishes.
    sql::Params params{
        std::int64_t{row.mod_id},      std::move(row.name),          std::move(row.description),
        std::move(row.author),         std::move(row.version),       std::move(row.category),
        std::move(row.category_color), std::move(row.category_icon), std::move(row.file_path)};
    co_return co_await exec(
        "INSERT OR REPLACE INTO mods (mod_id, name, description, author, version, category, "
        "category_color, category_icon, file_path) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        std::move(params));
}

asio::awaitable<Status> store_category_setting(std::string category_name,
                                               std::string download_path) {
    sql::Params params{std::move(category_name), std::move(download_path)};
    co_return co_await exec(
        "INSERT OR REPLACE INTO settings (category_name, download_path) VALUES (?, ?)",
        std::move(params));
}

asio::awaitable<Expected<std::vector<CategorySetting>>> fetch_category_settings() {
    std::shared_ptr<sql::Pool> pool = database_pool();
    if (!pool)
        co_return fail(kNotInitialized);
    // Values are read as text the way the listing of mods reads its text columns; a
    // table without one of the two columns fails the listing.
    std::vector<CategorySetting> settings;
    std::optional<std::array<int, 2>> at;
    static constexpr std::array<std::string_view, 2> kColumns = {"category_name", "download_path"};
    Status fetched =
        co_await pool->for_each_row("SELECT * FROM settings", {}, [&](const sql::RowView& row) {
            if (!at) {
                auto found = locate(row, kColumns);
                if (!found)
                    return Status(found.failure());
                at = *found;
            }
            settings.push_back({std::string(row.text((*at)[0])), std::string(row.text((*at)[1]))});
            return ok();
        });
    if (!fetched)
        co_return fetched.failure();
    co_return std::move(settings);
}

}  // namespace corvane::db
