/*
 * Tests the library store commands against a real database file in a temporary home: listing local
 * mods, toggling, deleting rows and their files, inserting again, category settings, and every
 * command with no pool. Each Library test gets a TempHome and a SqliteFile on that home's db_path.
 * Commands go through run_command inside stdout_lines, which collects the lines they print. Direct
 * SQL through the SqliteFile seeds unusual rows and checks stored values. Some tests build a
 * second TempHome(false) with a hand-made mods table and call init(); the listing then returns
 * that file's rows.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "commands/library.hpp"
#include "database/capture_stdout.hpp"
#include "database/pool_slot.hpp"
#include "database/sqlite_file.hpp"
#include "database/store.hpp"
#include "main/library_json.hpp"
#include "support/local_mods.hpp"
#include "support/temp_home.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::run_command;
using test::SqliteFile;
using test::stdout_lines;
using test::TempHome;
using Lines = std::vector<std::string>;

// Lists the keys in the same order that fields() returns values, so index k in both names the same
// value.
const std::vector<std::string> kKeys = {
    "id",       "mod_id",         "name",          "description", "author",  "version",
    "category", "category_color", "category_icon", "file_path",   "enabled", "downloaded_at"};

// Every member is already text, including id, mod_id and enabled, so all twelve compare as
// strings.
std::vector<std::string> fields(const db::LocalMod& m) {
    return {m.id,      m.mod_id,       m.name,           m.description,   m.author,
            m.version, m.category,     m.category_color, m.category_icon, m.file_path,
            m.enabled, m.downloaded_at};
}

// Each test gets a fresh home and database file, so rows from one test never reach another.
class Library : public ::testing::Test {
  protected:
    TempHome home;
    // Members are built in declaration order, so `home` exists before its db_path is used here.
    SqliteFile file{home.db_path()};

    // The result goes into an optional because the lambda given to stdout_lines cannot return it.
    // The printed lines are copied out only when the caller asks for them.
    Expected<std::vector<db::LocalMod>> list(Lines* lines = nullptr) {
        std::optional<Expected<std::vector<db::LocalMod>>> out;
        Lines l = stdout_lines([&] { out.emplace(run_command(test::local_mods())); });
        if (lines)
            *lines = l;
        return std::move(*out);
    }

    // Works like list(), but the caller always gets the printed lines.
    Status remove(std::uint32_t id, Lines& lines) {
        std::optional<Status> out;
        lines = stdout_lines([&] { out.emplace(run_command(cmd::delete_mod(id))); });
        return *out;
    }

    // Fixes every field except the mod id, name and path. Later tests rely on version "1.0" and on
    // the defaults for enabled and downloaded_at.
    Status insert(std::uint32_t id, std::string name, std::string path) {
        return run_command(db::insert_mod({.mod_id = id,
                                           .name = std::move(name),
                                           .description = "desc",
                                           .author = "auth",
                                           .version = "1.0",
                                           .category = "Game",
                                           .category_color = "#fff",
                                           .category_icon = "fa-solid fa-x",
                                           .file_path = std::move(path)}));
    }
};

// Even with no rows, the three progress lines are printed, with counts of 0, and the JSON reply is
// an empty array.
TEST_F(Library, EmptyTable) {
    Lines lines;
    auto mods = list(&lines);
    ASSERT_TRUE(mods);
    EXPECT_TRUE(mods->empty());
    EXPECT_EQ(lines, (Lines{"Querying database for local mods...", "Found 0 rows in database",
                            "Returning 0 mods"}));
    EXPECT_EQ(test::library_json(*mods), "[]");
}

// The expected order is downloaded_at newest first, with NULL last: row 3 (2024-06) comes first,
// then row 1 (2024-01), then row -7 (2023), then row 2 (NULL). mod_id 4294967295 is the largest
// 32-bit unsigned value and must come back unchanged.
TEST_F(Library, RowsBecomeTwelveTextsNewestFirstNullLast) {
    file.exec(
        "INSERT INTO mods (id, mod_id, name, description, author, version, category, "
        "category_color, category_icon, file_path, enabled, downloaded_at) VALUES "
        "(1, 10, 'Old', 'd', 'a', '1.0', 'G', '#1', 'fa-a', '/m/10', 1, '2024-01-01 10:00:00'),"
        "(2, 20, NULL, NULL, NULL, NULL, NULL, NULL, NULL, '/m/20', 0, NULL),"
        "(3, 4294967295, 'New', 'd\"q', 'b', '2.0', 'G', '#2', 'fa-b', '/m/x', 1, "
        "'2024-06-01 10:00:00'),"
        "(-7, 30, 'Neg', '', '', '', '', '', '', '', 0, '2023-01-01 00:00:00')");
    Lines lines;
    auto mods = list(&lines);
    ASSERT_TRUE(mods) << mods.error();
    ASSERT_EQ(mods->size(), 4u);
    using F = std::vector<std::string>;
    // enabled 1 is read as "true", and the embedded double quote stays one character in the value.
    EXPECT_EQ(fields((*mods)[0]), (F{"3", "4294967295", "New", "d\"q", "b", "2.0", "G", "#2",
                                     "fa-b", "/m/x", "true", "2024-06-01 10:00:00"}));
    EXPECT_EQ(fields((*mods)[1]), (F{"1", "10", "Old", "d", "a", "1.0", "G", "#1", "fa-a", "/m/10",
                                     "true", "2024-01-01 10:00:00"}));
    EXPECT_EQ(fields((*mods)[2]),
              (F{"-7", "30", "Neg", "", "", "", "", "", "", "", "false", "2023-01-01 00:00:00"}));
    // In row 2, each NULL text column is read as "", and enabled 0 is read as "false".
    EXPECT_EQ(fields((*mods)[3]), (F{"2", "20", "", "", "", "", "", "", "", "/m/20", "false", ""}));

    // There is one "Loaded mod" line per row, in list order. The NULL name prints as nothing, so
    // two spaces come before "(ID".
    EXPECT_EQ(lines,
              (Lines{"Querying database for local mods...", "Found 4 rows in database",
                     "Loaded mod: New (ID: 4294967295)", "Loaded mod: Old (ID: 10)",
                     "Loaded mod: Neg (ID: 30)", "Loaded mod:  (ID: 20)", "Returning 4 mods"}));

    // The reply: an array of objects with exactly the twelve keys, all strings.
    auto reply = nlohmann::json::parse(test::library_json(*mods));
    // Every value, including id, mod_id and enabled, must be a JSON string whose text equals the
    // LocalMod field.
    ASSERT_EQ(reply.size(), 4u);
    for (std::size_t i = 0; i < reply.size(); ++i) {
        ASSERT_EQ(reply[i].size(), 12u);
        auto f = fields((*mods)[i]);
        for (std::size_t k = 0; k < kKeys.size(); ++k) {
            ASSERT_TRUE(reply[i][kKeys[k]].is_string());
            EXPECT_EQ(reply[i][kKeys[k]].get<std::string>(), f[k]);
        }
    }
}

// The hand-made table has an older column set, with no description, author or category columns.
// The UPDATE after init() only succeeds if init added them. The listing must still map each value
// by column name and not by position.
TEST_F(Library, ColumnsAreReadByNameOnAnUpgradedTable) {
    TempHome other(false);
    fs::create_directories(other.data_dir());
    {
        SqliteFile old(other.db_path());
        old.exec(
            "CREATE TABLE mods (id INTEGER PRIMARY KEY, mod_id INTEGER UNIQUE NOT NULL, name TEXT, "
            "version TEXT, file_path TEXT NOT NULL, enabled BOOLEAN DEFAULT 1, downloaded_at "
            "DATETIME DEFAULT CURRENT_TIMESTAMP)");
        old.exec("INSERT INTO mods (mod_id, name, version, file_path) VALUES (8, 'n', 'v', '/p')");
    }
    // init() runs on the second home, and list() then reads this file's single row.
    ASSERT_TRUE(other.init());
    {
        SqliteFile upgraded(other.db_path());
        upgraded.exec("UPDATE mods SET author = 'au', category = 'ca', category_icon = 'ic'");
    }
    auto mods = list();
    ASSERT_TRUE(mods) << mods.error();
    ASSERT_EQ(mods->size(), 1u);
    const db::LocalMod& m = (*mods)[0];
    EXPECT_EQ(m.name, "n");
    EXPECT_EQ(m.version, "v");
    EXPECT_EQ(m.author, "au");
    EXPECT_EQ(m.category, "ca");
    // category_color was never set, so it stays NULL and is read as "".
    EXPECT_EQ(m.category_color, "");
    EXPECT_EQ(m.category_icon, "ic");
    EXPECT_EQ(m.file_path, "/p");
    EXPECT_EQ(m.enabled, "true");
    // The default CURRENT_TIMESTAMP gives "YYYY-MM-DD HH:MM:SS", which is 19 characters.
    EXPECT_EQ(m.downloaded_at.size(), 19u);
}

// Values of other types, as another program might store them.
TEST_F(Library, ValuesOfOtherTypesAreReadAsTheirTextForm) {
    // Puts text, reals, a blob and numbers into columns declared for other types. The enabled
    // cases: 'yes' and NULL are read as "false", while 2, '1' and 0.5 are read as "true".
    file.exec(
        "INSERT INTO mods (id, mod_id, name, description, author, version, file_path, enabled, "
        "downloaded_at) VALUES "
        "(1, 'abc', 42, 1.5, x'41FF42', 7, 99, 'yes', 5),"
        "(2, 2.5, 'b', NULL, NULL, NULL, '/p', NULL, NULL),"
        "(3, 3, 'c', NULL, NULL, NULL, '/p', 2, NULL),"
        "(4, 4, 'd', NULL, NULL, NULL, '/p', '1', NULL),"
        "(5, 5, 'e', NULL, NULL, NULL, '/p', 0.5, NULL)");
    auto mods = list();
    ASSERT_TRUE(mods) << mods.error();
    ASSERT_EQ(mods->size(), 5u);
    // The rows are indexed by id because four of them share a NULL downloaded_at, which leaves
    // their list order unfixed.
    std::map<std::string, db::LocalMod> by_id;
    for (auto& m : *mods)
        by_id[m.id] = m;
    const db::LocalMod& odd = by_id["1"];
    EXPECT_EQ(odd.mod_id, "abc");
    EXPECT_EQ(odd.name, "42");
    EXPECT_EQ(odd.description, "1.5");
    // The LocalMod keeps the blob's raw bytes, including the invalid one. Only the JSON text
    // replaces that byte.
    EXPECT_EQ(odd.author,
              "A\xff"
              "B");
    EXPECT_EQ(odd.version, "7");
    EXPECT_EQ(odd.file_path, "99");
    EXPECT_EQ(odd.enabled, "false");
    EXPECT_EQ(odd.downloaded_at, "5");
    EXPECT_EQ(by_id["2"].mod_id, "2.5");
    EXPECT_EQ(by_id["2"].enabled, "false");
    EXPECT_EQ(by_id["3"].enabled, "true");
    EXPECT_EQ(by_id["4"].enabled, "true");
    EXPECT_EQ(by_id["5"].enabled, "true");
    // The reply stays valid JSON: the stray byte became U+FFFD.
    auto reply = nlohmann::json::parse(test::library_json(*mods));
    for (auto& obj : reply) {
        if (obj["id"] == "1") {
            EXPECT_EQ(obj["author"],
                      "A\xEF\xBF\xBD"
                      "B");
        }
    }
}

// This table lacks a version column. Reading by name fails on that column, and the whole listing
// fails with a Decode error.
TEST_F(Library, TableWithoutAColumnFailsTheListing) {
    TempHome other(false);
    fs::create_directories(other.data_dir());
    {
        SqliteFile foreign(other.db_path());
        foreign.exec(
            "CREATE TABLE mods (id INTEGER PRIMARY KEY, mod_id INTEGER UNIQUE NOT NULL, name TEXT, "
            "file_path TEXT NOT NULL, enabled BOOLEAN DEFAULT 1, downloaded_at DATETIME)");
        foreign.exec("INSERT INTO mods (mod_id, name, file_path) VALUES (1, 'n', '/p')");
    }
    ASSERT_TRUE(other.init());
    Lines lines;
    auto mods = list(&lines);
    ASSERT_FALSE(mods);
    EXPECT_EQ(mods.error(), "Decode: no column named \"version\" in the result");
    // After the error line, no row count or "Returning" line is printed.
    EXPECT_EQ(lines, (Lines{"Querying database for local mods...",
                            "Database query error: " + mods.error()}));
}

// Row by row, the listing hands over what the list holds, with the same lines; a sink
// that fails stops it there, and the listing fails with that text and prints no count.
TEST_F(Library, RowByRowListingAndASinkThatFails) {
    // Inserts five mods through the command, so every column has the defaults the code writes.
    for (std::uint32_t id = 1; id <= 5; ++id)
        ASSERT_TRUE(insert(id, "mod " + std::to_string(id), "/m/" + std::to_string(id)));
    Lines want;
    auto whole = list(&want);
    ASSERT_TRUE(whole);

    std::vector<std::vector<std::string>> seen;
    std::optional<Expected<std::size_t>> count;
    // With a per-row sink, get_local_mods returns the number of rows handed over. It prints the
    // same lines as the listing that collects rows into a vector.
    Lines lines = stdout_lines([&] {
        count.emplace(run_command(cmd::get_local_mods([&](db::LocalMod& m) {
            seen.push_back(fields(m));
            return ok();
        })));
    });
    ASSERT_TRUE(*count);
    EXPECT_EQ(**count, 5u);
    ASSERT_EQ(seen.size(), whole->size());
    for (std::size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i], fields((*whole)[i]));
    EXPECT_EQ(lines, want);

    int calls = 0;
    lines = stdout_lines([&] {
        count.emplace(run_command(cmd::get_local_mods([&](db::LocalMod&) {
            // The sink fails on its second row, and calls stays at 2. This shows that no third row
            // is offered after the failure.
            return ++calls == 2 ? Status(fail("no room for the reply")) : ok();
        })));
    });
    ASSERT_FALSE(*count);
    EXPECT_EQ(count->error(), "no room for the reply");
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(lines, (Lines{"Querying database for local mods...",
                            "Database query error: no room for the reply"}));
}

// An id with no row, 777, still succeeds, and toggling prints nothing. enabled is stored as 0 or
// 1.
TEST_F(Library, ToggleChangesOnlyThatRowAndUnknownIdsSucceed) {
    ASSERT_TRUE(insert(1, "a", "/a"));
    ASSERT_TRUE(insert(2, "b", "/b"));
    Lines lines = stdout_lines([&] {
        EXPECT_TRUE(run_command(cmd::toggle_mod_status(1, false)));
        EXPECT_TRUE(run_command(cmd::toggle_mod_status(777, false)));
    });
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(file.rows("SELECT mod_id, enabled FROM mods ORDER BY mod_id"),
              (std::vector<SqliteFile::Cells>{{"1", "0"}, {"2", "1"}}));
    ASSERT_TRUE(run_command(cmd::toggle_mod_status(1, true)));
    EXPECT_EQ(file.scalar("SELECT enabled FROM mods WHERE mod_id = 1"), "1");
}

// Each case runs one delete and expects it to succeed, print its lines, and remove the row, even
// when the file cannot be removed. Case 1 removes an existing file. Case 2 names a missing file.
// Case 3 names a folder, which stays. Case 4 holds a blob. Case 5 holds text with a NUL. Case 99
// names no row.
TEST_F(Library, Delete) {
    const fs::path present = home.home() / "present.scs";
    std::ofstream(present) << "data";
    const fs::path gone = home.home() / "gone.scs";
    const fs::path folder = home.home() / "a-folder";
    fs::create_directories(folder);
    ASSERT_TRUE(insert(1, "present", present.string()));
    ASSERT_TRUE(insert(2, "gone", gone.string()));
    ASSERT_TRUE(insert(3, "folder", folder.string()));
    // TEXT affinity turns a number into text; only a BLOB stays something else.
    file.exec("INSERT INTO mods (mod_id, file_path) VALUES (4, x'2f746d70')");
    // A text holding a NUL names no file; the file the text before the NUL names stays.
    const fs::path victim = home.home() / "victim.scs";
    std::ofstream(victim) << "keep";
    // The path text has a NUL inside it. sqlite3_exec stops reading SQL at a NUL, so the bytes are
    // sent as a hex blob literal and cast to TEXT.
    const std::string nul_path = victim.string() + std::string(1, '\0') + ".old";
    std::string hex;
    // Writes each byte as two lowercase hex digits, high nibble first.
    for (unsigned char c : nul_path)
        hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
    file.exec("INSERT INTO mods (mod_id, file_path) VALUES (5, CAST(x'" + hex + "' AS TEXT))");

    struct Case {
        std::uint32_t id;
        Lines expected;
    };
    // For the blob in case 4, the path prints as empty before the error line. Case 99 finds no row
    // and deletes 0 rows.
    const Case cases[] = {
        {1,
         {"Deleting mod with ID: 1", "Found mod file at: " + present.string(),
          "Deleting file: " + present.string(), "File deleted successfully",
          "Deleted 1 rows from database"}},
        {2,
         {"Deleting mod with ID: 2", "Found mod file at: " + gone.string(),
          "Deleting file: " + gone.string(),
          "Failed to delete file: No such file or directory (os error 2)",
          "Deleted 1 rows from database"}},
        {3,
         {"Deleting mod with ID: 3", "Found mod file at: " + folder.string(),
          "Deleting file: " + folder.string(),
          "Failed to delete file: Is a directory (os error 21)", "Deleted 1 rows from database"}},
        {4,
         {"Deleting mod with ID: 4", "Found mod file at: ", "Deleting file: ",
          "Failed to delete file: the stored file path is not text",
          "Deleted 1 rows from database"}},
        {5,
         {"Deleting mod with ID: 5", "Found mod file at: " + nul_path, "Deleting file: " + nul_path,
          "Failed to delete file: the stored file path holds a NUL byte",
          "Deleted 1 rows from database"}},
        {99,
         {"Deleting mod with ID: 99", "No mod found with ID: 99", "Deleted 0 rows from database"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Lines lines;
        EXPECT_TRUE(remove(c.id, lines));
        EXPECT_EQ(lines, c.expected);
        // The row is gone after every case, including those whose file stayed.
        EXPECT_EQ(file.scalar("SELECT count(*) FROM mods WHERE mod_id = " + std::to_string(c.id)),
                  "0");
    }
    EXPECT_FALSE(fs::exists(present));
    EXPECT_TRUE(fs::is_directory(folder));
    // The file named by the text before the NUL must survive the delete of case 5.
    EXPECT_TRUE(fs::exists(victim));
}

// Two mods of one game whose replies named no file both land in "mod.scs" of one folder:
// the file is the second download's, and it stays until the last row naming it goes.
TEST_F(Library, DeleteKeepsAFileAnotherModStillNames) {
    // Both rows name this one path. The file is only removed once no other row names it.
    const fs::path shared = home.home() / "mod.scs";
    std::ofstream(shared) << "second download";
    ASSERT_TRUE(insert(7, "first", shared.string()));
    ASSERT_TRUE(insert(8, "second", shared.string()));

    Lines lines;
    EXPECT_TRUE(remove(7, lines));
    EXPECT_EQ(lines, (Lines{"Deleting mod with ID: 7", "Found mod file at: " + shared.string(),
                            "Keeping file: " + shared.string(), "File still used by mod with ID: 8",
                            "Deleted 1 rows from database"}));
    EXPECT_TRUE(fs::exists(shared));
    // group_concat over the remaining rows gives "8", so only mod 8 is left.
    EXPECT_EQ(file.scalar("SELECT group_concat(mod_id) FROM mods"), "8");

    EXPECT_TRUE(remove(8, lines));
    EXPECT_EQ(lines, (Lines{"Deleting mod with ID: 8", "Found mod file at: " + shared.string(),
                            "Deleting file: " + shared.string(), "File deleted successfully",
                            "Deleted 1 rows from database"}));
    EXPECT_FALSE(fs::exists(shared));
}

// Inserting the same mod_id again replaces the row. The row gets a new id, enabled goes back to
// true, the path and timestamp are new, and the row lists first as the newest. The insert prints
// nothing.
TEST_F(Library, InsertingAgainReplacesTheRowAndListsItFirst) {
    ASSERT_TRUE(insert(5, "first", "/old/5.scs"));
    ASSERT_TRUE(insert(6, "other", "/m/6.scs"));
    ASSERT_TRUE(run_command(cmd::toggle_mod_status(5, false)));
    // Ages every row, so the row inserted again carries the only fresh timestamp and sorts first.
    file.exec("UPDATE mods SET downloaded_at = '2000-01-01 00:00:00'");
    const std::string old_id = file.scalar("SELECT id FROM mods WHERE mod_id = 5");

    Lines lines = stdout_lines([&] { ASSERT_TRUE(insert(5, "again", "/new/5.scs")); });
    EXPECT_TRUE(lines.empty());

    EXPECT_EQ(file.scalar("SELECT count(*) FROM mods WHERE mod_id = 5"), "1");
    auto mods = list();
    ASSERT_TRUE(mods);
    ASSERT_EQ(mods->size(), 2u);
    const db::LocalMod& m = (*mods)[0];
    EXPECT_EQ(m.mod_id, "5");
    // A new primary key shows the row was replaced rather than updated in place.
    EXPECT_NE(m.id, old_id);
    EXPECT_EQ(m.name, "again");
    EXPECT_EQ(m.enabled, "true");
    EXPECT_EQ(m.file_path, "/new/5.scs");
    EXPECT_EQ(m.version, "1.0");
    EXPECT_NE(m.downloaded_at, "2000-01-01 00:00:00");
    EXPECT_EQ(m.downloaded_at.size(), 19u);  // YYYY-MM-DD HH:MM:SS
}

// Settings are keyed by the exact category name. Saving "Farming" twice keeps the last path, "/b".
// "farming" in lower case is a separate row. An empty name and a path that does not exist are
// stored without checks, which gives four rows.
TEST_F(Library, CategorySettings) {
    // Maps each category name to its path, so order does not matter in the comparison.
    auto listed = [&] {
        auto got = run_command(cmd::get_category_settings());
        EXPECT_TRUE(got);
        std::map<std::string, std::string> out;
        for (auto& s : *got)
            out[s.category_name] = s.download_path;
        return out;
    };
    using M = std::map<std::string, std::string>;
    // With no settings saved, the reply is an empty JSON array.
    EXPECT_EQ(library_json(*run_command(cmd::get_category_settings())), "[]");

    Lines lines = stdout_lines([&] {
        EXPECT_TRUE(run_command(cmd::save_category_setting("Farming", "/a")));
        EXPECT_TRUE(run_command(cmd::save_category_setting("Farming", "/b")));
        EXPECT_TRUE(run_command(cmd::save_category_setting("farming", "relative/dir")));
        EXPECT_TRUE(run_command(cmd::save_category_setting("", "")));
        EXPECT_TRUE(run_command(cmd::save_category_setting("Trucks", "/does/not/exist")));
    });
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(listed(), (M{{"Farming", "/b"},
                           {"farming", "relative/dir"},
                           {"", ""},
                           {"Trucks", "/does/not/exist"}}));
    EXPECT_EQ(file.scalar("SELECT count(*) FROM settings"), "4");

    auto reply = nlohmann::json::parse(library_json(*run_command(cmd::get_category_settings())));
    ASSERT_EQ(reply.size(), 4u);
    // Each setting object has exactly two keys, both holding strings.
    for (auto& obj : reply) {
        ASSERT_EQ(obj.size(), 2u);
        EXPECT_TRUE(obj["category_name"].is_string());
        EXPECT_TRUE(obj["download_path"].is_string());
    }
}

// fill_database_pool(nullptr) leaves the commands without a pool. Each command must then fail with
// the same text, print nothing, and write nothing to the file.
TEST(LibraryWithoutDatabase, EveryCommandFailsAndPrintsNothing) {
    TempHome home;
    db::fill_database_pool(nullptr);
    const std::string kText = "Database not initialized";
    Lines lines = stdout_lines([&] {
        auto mods = run_command(test::local_mods());
        ASSERT_FALSE(mods);
        EXPECT_EQ(mods.error(), kText);
        auto settings = run_command(cmd::get_category_settings());
        ASSERT_FALSE(settings);
        EXPECT_EQ(settings.error(), kText);
        const db::ModRow row{.mod_id = 1,
                             .name = "",
                             .description = "",
                             .author = "",
                             .version = "",
                             .category = "",
                             .category_color = "",
                             .category_icon = "",
                             .file_path = "/f"};
        // The four Status results are collected first; each must be a failure with the same text.
        for (Status s :
             {run_command(cmd::toggle_mod_status(1, true)), run_command(cmd::delete_mod(1)),
              run_command(cmd::save_category_setting("a", "b")),
              run_command(db::insert_mod(row))}) {
            ASSERT_FALSE(s);
            EXPECT_EQ(s.error(), kText);
        }
    });
    EXPECT_TRUE(lines.empty());
    SqliteFile file(home.db_path());
    // The direct connection reads the home's file afterwards, and no command put a row in either
    // table.
    EXPECT_EQ(file.scalar("SELECT count(*) FROM mods"), "0");
    EXPECT_EQ(file.scalar("SELECT count(*) FROM settings"), "0");
}

}  // namespace
}  // namespace corvane
