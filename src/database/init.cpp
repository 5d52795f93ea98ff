/*
 * Creates the data folder and the SQLite file, then brings the schema up to date before the pool
 * becomes visible to the rest of the process. The steps run in a fixed order: the folder check and
 * creation, opening the pool, creating `mods`, adding columns that older tables lack, creating
 * `settings`, and rewriting mod 12. Only after these steps is the pool put into the process-wide
 * slot. Failures of the column additions and of the mod 12 rewrite are ignored; any other failure
 * ends the set-up with the slot left as it was.
 */
#include "database/init.hpp"

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "database/pool_slot.hpp"
#include "sql/pool.hpp"

namespace corvane::db {
namespace {

constexpr const char* kCreateMods = R"(CREATE TABLE IF NOT EXISTS mods (
            id INTEGER PRIMARY KEY,
            mod_id INTEGER UNIQUE NOT NULL,
            name TEXT,
            description TEXT,
            author TEXT,
            version TEXT,
            category TEXT,
            category_color TEXT,
            category_icon TEXT,
            file_path TEXT NOT NULL,
            enabled BOOLEAN DEFAULT 1,
            downloaded_at DATETIME DEFAULT CURRENT_TIMESTAMP
        ))";

// Tables made by older versions lack these; on a current table SQLite rejects each
// (duplicate column), which is expected and ignored.
constexpr const char* kAddColumns[] = {
    "ALTER TABLE mods ADD COLUMN description TEXT",
    "ALTER TABLE mods ADD COLUMN author TEXT",
    "ALTER TABLE mods ADD COLUMN category TEXT",
    "ALTER TABLE mods ADD COLUMN category_color TEXT",
    "ALTER TABLE mods ADD COLUMN category_icon TEXT",
};

constexpr const char* kCreateSettings = R"(CREATE TABLE IF NOT EXISTS settings (
            id INTEGER PRIMARY KEY,
            category_name TEXT UNIQUE NOT NULL,
            download_path TEXT NOT NULL
        ))";

// Earlier versions stored wrong details for catalogue mod 12; every start rewrites them.
constexpr const char* kFixMod12 =
    "UPDATE mods SET name = ?, description = ?, author = ?, category = ?, category_color = ?, "
    "category_icon = ? WHERE mod_id = 12";
constexpr const char* kMod12Name = "Convoy";
constexpr const char* kMod12Description =
    "Adds classic long-nose trucks with real engine sounds, interior and liveries.";

// Builds text such as "Io: <system message> (os error 13)": the error's message followed by its
// number.
std::string io_text(const std::error_code& ec) {
    return "Io: " + ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace

asio::awaitable<Status> init_database(Expected<std::filesystem::path> data_dir,
                                      asio::any_io_executor upkeep) {
    if (!data_dir)
        co_return fail('"' + data_dir.error() + '"');

    std::error_code ec;
    // Creating every missing parent folder as well; a folder that already exists is not an error.
    std::filesystem::create_directories(*data_dir, ec);
    if (ec)
        co_return fail(io_text(ec));

    std::string db_path = (*data_dir / "mods.db").string();
    // mode=rwc opens the file for reading and writing and creates it when it does not exist.
    std::string address = "sqlite://" + db_path + "?mode=rwc";

    Expected<std::shared_ptr<sql::Pool>> opened =
        co_await sql::Pool::open(std::move(address), std::move(upkeep));
    if (!opened)
        co_return opened.failure();
    std::shared_ptr<sql::Pool> pool = std::move(*opened);

    // `mods` must exist before the ALTER statements run, or every one of them would fail.
    if (auto r = co_await pool->execute(kCreateMods); !r)
        co_return r.failure();
    // (An index loop: g++ 12 miscompiles a range-for over an array in a coroutine.)
    for (std::size_t i = 0; i < std::size(kAddColumns); ++i) {
        (void)co_await pool->execute(kAddColumns[i]);
    }
    if (auto r = co_await pool->execute(kCreateSettings); !r)
        co_return r.failure();
    // The values bind to the placeholders of kFixMod12 in order: name, description, author,
    // category, category_color, category_icon.
    sql::Params fix{std::string(kMod12Name), std::string(kMod12Description),
                    std::string("fennlowe"), std::string("American Truck Simulator"),
                    std::string("#ff004c"),  std::string("fa-solid fa-truck")};
    (void)co_await pool->execute(kFixMod12, std::move(fix));

    // Filling the slot last means no store routine gets this pool before its tables exist.
    fill_database_pool(std::move(pool));
    co_return ok();
}

}  // namespace corvane::db
