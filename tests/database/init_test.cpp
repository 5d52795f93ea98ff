/*
 * Checks how database start-up picks its folder, creates or upgrades the schema, and fails.
 * TempHome supplies a temporary home and the variables init reads; each test then opens mods.db
 * through its own SqliteFile handle and compares the stored table SQL, the columns and the rows.
 * app_data_dir is also checked on its own against USERPROFILE and HOME. In every failure case the
 * pool must stay unset.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "database/data_dir.hpp"
#include "database/pool_slot.hpp"
#include "database/sqlite_file.hpp"
#include "support/temp_home.hpp"
#include "support/variables.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::SqliteFile;
using test::TempHome;
using test::Variables;

// The exact text sqlite_master keeps for the table, indentation included, so any change to the
// creating statement fails the comparison.
const char* const kModsTable =
    "CREATE TABLE mods (\n"
    "            id INTEGER PRIMARY KEY,\n"
    "            mod_id INTEGER UNIQUE NOT NULL,\n"
    "            name TEXT,\n"
    "            description TEXT,\n"
    "            author TEXT,\n"
    "            version TEXT,\n"
    "            category TEXT,\n"
    "            category_color TEXT,\n"
    "            category_icon TEXT,\n"
    "            file_path TEXT NOT NULL,\n"
    "            enabled BOOLEAN DEFAULT 1,\n"
    "            downloaded_at DATETIME DEFAULT CURRENT_TIMESTAMP\n"
    "        )";

const char* const kSettingsTable =
    "CREATE TABLE settings (\n"
    "            id INTEGER PRIMARY KEY,\n"
    "            category_name TEXT UNIQUE NOT NULL,\n"
    "            download_path TEXT NOT NULL\n"
    "        )";

TEST(InitDatabase, FirstStartCreatesFolderFileAndBothTables) {
    TempHome home(false);
    ASSERT_FALSE(fs::exists(home.data_dir()));
    ASSERT_TRUE(home.init()) << "set-up failed";

    EXPECT_TRUE(fs::is_directory(home.data_dir()));
    EXPECT_TRUE(fs::is_regular_file(home.db_path()));
    EXPECT_NE(db::database_pool(), nullptr);

    SqliteFile file(home.db_path());
    EXPECT_EQ(file.scalar("SELECT sql FROM sqlite_master WHERE name = 'mods'"), kModsTable);
    EXPECT_EQ(file.scalar("SELECT sql FROM sqlite_master WHERE name = 'settings'"), kSettingsTable);
    EXPECT_EQ(file.scalar("SELECT count(*) FROM mods"), "0");
    EXPECT_EQ(file.scalar("SELECT count(*) FROM settings"), "0");
    // The rollback journal, never a write-ahead log.
    EXPECT_EQ(file.scalar("PRAGMA journal_mode"), "delete");
    EXPECT_FALSE(fs::exists(home.data_dir() / "mods.db-wal"));
}

TEST(InitDatabase, SecondStartChangesNothing) {
    TempHome home;
    {
        SqliteFile file(home.db_path());
        file.exec("INSERT INTO mods (mod_id, name, file_path) VALUES (5, 'five', '/f')");
    }
    // Running init over a populated file must neither rebuild the table nor touch the row added
    // above.
    ASSERT_TRUE(home.init());
    SqliteFile file(home.db_path());
    EXPECT_EQ(file.scalar("SELECT sql FROM sqlite_master WHERE name = 'mods'"), kModsTable);
    EXPECT_EQ(file.scalar("SELECT name FROM mods WHERE mod_id = 5"), "five");
}

TEST(InitDatabase, OldTableGainsMissingColumnsAfterDownloadedAtAndKeepsRows) {
    TempHome home(false);
    fs::create_directories(home.data_dir());
    {
        SqliteFile file(home.db_path());
        // A table from before the category columns, which already had `description`.
        file.exec(
            "CREATE TABLE mods (id INTEGER PRIMARY KEY, mod_id INTEGER UNIQUE NOT NULL, "
            "name TEXT, description TEXT, version TEXT, file_path TEXT NOT NULL, "
            "enabled BOOLEAN DEFAULT 1, downloaded_at DATETIME DEFAULT CURRENT_TIMESTAMP)");
        file.exec(
            "INSERT INTO mods (mod_id, name, description, version, file_path, enabled) "
            "VALUES (3, 'three', 'd3', '1.0', '/m/3', 0), (4, 'four', NULL, '2.0', '/m/4', 1)");
        file.exec(
            "CREATE TABLE settings (id INTEGER PRIMARY KEY, category_name TEXT UNIQUE NOT "
            "NULL, download_path TEXT NOT NULL)");
        file.exec("INSERT INTO settings (category_name, download_path) VALUES ('Game', '/g')");
    }
    ASSERT_TRUE(home.init());

    SqliteFile file(home.db_path());
    // The four missing columns are appended after downloaded_at in this order; description already
    // existed, so it is not added twice.
    EXPECT_EQ(file.columns("mods"),
              (std::vector<std::string>{"id", "mod_id", "name", "description", "version",
                                        "file_path", "enabled", "downloaded_at", "author",
                                        "category", "category_color", "category_icon"}));
    auto rows = file.rows(
        "SELECT mod_id, name, description, version, file_path, enabled, author, category, "
        "category_color, category_icon FROM mods ORDER BY mod_id");
    ASSERT_EQ(rows.size(), 2u);
    using C = SqliteFile::Cells;
    // Cells hold optional strings, so nullopt here stands for a SQL NULL, distinct from an empty
    // string.
    const std::nullopt_t null = std::nullopt;
    EXPECT_EQ(rows[0], (C{"3", "three", "d3", "1.0", "/m/3", "0", null, null, null, null}));
    EXPECT_EQ(rows[1], (C{"4", "four", null, "2.0", "/m/4", "1", null, null, null, null}));
    EXPECT_EQ(file.rows("SELECT category_name, download_path FROM settings"),
              (std::vector<C>{{"Game", "/g"}}));
}

TEST(InitDatabase, FixUpRewritesExactlySixColumnsOfMod12) {
    TempHome home;
    {
        SqliteFile file(home.db_path());
        file.exec(
            "INSERT INTO mods (mod_id, name, description, author, version, category, "
            "category_color, category_icon, file_path, enabled, downloaded_at) VALUES "
            "(12, 'old', 'old d', 'someone', '3.1', 'Other', '#000', 'fa-x', '/m/12.scs', 0, "
            "'2020-01-02 03:04:05'), "
            "(13, 'keep', 'keep d', 'a', '1', 'c', '#1', 'i', '/m/13', 1, '2021-01-01 00:00:00')");
    }
    ASSERT_TRUE(home.init());

    SqliteFile file(home.db_path());
    auto rows = file.rows(
        "SELECT name, description, author, category, category_color, category_icon, version, "
        "file_path, enabled, downloaded_at FROM mods ORDER BY mod_id");
    ASSERT_EQ(rows.size(), 2u);
    // Mod 12's name and description are checked only by length, 6 and 77 characters, and then
    // matched against themselves; author and the three category columns take fixed values, while
    // version, file_path, enabled and downloaded_at keep what was stored, and mod 13 stays
    // untouched.
    ASSERT_TRUE(rows[0][0] && rows[0][1]);
    EXPECT_EQ(rows[0][0]->size(), 6u);
    EXPECT_EQ(rows[0][1]->size(), 77u);
    using C = SqliteFile::Cells;
    EXPECT_EQ(rows[0], (C{rows[0][0], rows[0][1], "fennlowe", "American Truck Simulator", "#ff004c",
                          "fa-solid fa-truck", "3.1", "/m/12.scs", "0", "2020-01-02 03:04:05"}));
    EXPECT_EQ(rows[1],
              (C{"keep", "keep d", "a", "c", "#1", "i", "1", "/m/13", "1", "2021-01-01 00:00:00"}));
}

// The home folder rule, on app_data_dir alone.
TEST(AppDataDir, HomeFolderRule) {
    struct Case {
        const char* name;
        std::optional<std::string> userprofile;
        std::optional<std::string> home;
        std::optional<std::string> expected;  // nullopt: no home folder
    };
    // A valid USERPROFILE wins over HOME; one that is not valid UTF-8, encoded surrogates
    // included, counts as unset so HOME is used; an empty one still counts as set and yields the
    // bare relative "tavorin"; a trailing separator does not double.
    const Case cases[] = {
        {"userprofile wins", "/users/p", "/home/h", "/users/p/tavorin"},
        {"home when userprofile unset", std::nullopt, "/home/h", "/home/h/tavorin"},
        {"invalid utf-8 userprofile is absent", "/users/\xff\xfe", "/home/h", "/home/h/tavorin"},
        {"lone surrogate bytes are absent", "/users/\xed\xa0\x80", "/home/h", "/home/h/tavorin"},
        {"empty userprofile counts as set", "", "/home/h", "tavorin"},
        {"trailing separator", "/users/p/", std::nullopt, "/users/p/tavorin"},
        {"neither", std::nullopt, std::nullopt, std::nullopt},
        {"invalid utf-8 both", "\xc3", "\x80", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Variables per case keeps one case's values from reaching the next.
        Variables env;
        if (c.userprofile)
            env.set("USERPROFILE", *c.userprofile);
        if (c.home)
            env.set("HOME", *c.home);
        Expected<fs::path> dir = db::app_data_dir(env.lookup());
        if (c.expected) {
            ASSERT_TRUE(dir) << dir.error();
            EXPECT_EQ(dir->string(), *c.expected);
        } else {
            ASSERT_FALSE(dir);
            EXPECT_EQ(dir.error(), "Failed to get home directory");
        }
    }
}

TEST(InitDatabase, InvalidUserprofileFallsBackToHome) {
    TempHome home(false);
    // The same fallback must hold through init, creating the database under the temporary home.
    home.variables().set("USERPROFILE", "/nonexistent/\xff");
    ASSERT_TRUE(home.init());
    EXPECT_TRUE(fs::is_regular_file(home.db_path()));
}

TEST(InitDatabase, EmptyUserprofileUsesRelativeFolder) {
    TempHome home(false);
    const fs::path before = fs::current_path();
    // The folder is relative here, so the working directory moves into the temporary home first
    // and is restored before any assertion can return early.
    fs::current_path(home.home());
    home.variables().set("USERPROFILE", "").set("HOME", "/nonexistent");
    Status s = home.init();
    fs::current_path(before);
    ASSERT_TRUE(s) << s.error();
    EXPECT_TRUE(fs::is_regular_file(home.home() / "tavorin" / "mods.db"));
}

TEST(InitDatabase, PercentEscapesInTheHomePathAreTakenLiterally) {
    TempHome home(false);
    // The name holds a percent escape, a question mark and a hash mark; the two checks below show
    // that none was decoded or cut off as it would be in a URI.
    const fs::path odd = home.home() / "a%41b?c#d";
    fs::create_directories(odd);
    home.variables().set("HOME", odd.string());
    ASSERT_TRUE(home.init());
    EXPECT_TRUE(fs::is_regular_file(odd / "tavorin" / "mods.db"));
    EXPECT_FALSE(fs::exists(home.home() / "aAb?c#d"));
    EXPECT_FALSE(fs::exists(home.home() / "a%41b"));
}

// SQLite built with URI file names on would read these as URIs: another file, or an
// option that fails the open.
TEST(InitDatabase, ARelativeHomeBeginningWithFileIsAPlainPath) {
    // Each relative HOME begins with "file:", so the database must land under a directory
    // literally named that way; "hA" would appear only if the name had been decoded.
    for (const char* relative : {"file:h%41", "file:home?mode=memory", "file:"}) {
        SCOPED_TRACE(relative);
        TempHome home(false);
        const fs::path before = fs::current_path();
        fs::current_path(home.home());
        home.variables().unset("USERPROFILE").set("HOME", relative);
        Status s = home.init();
        fs::current_path(before);
        ASSERT_TRUE(s) << s.error();
        EXPECT_TRUE(fs::is_regular_file(home.home() / relative / "tavorin" / "mods.db"));
        EXPECT_FALSE(fs::exists(home.home() / "hA"));
    }
}

TEST(InitDatabase, Failures) {
    struct Case {
        const char* name;
        void (*prepare)(TempHome&);
        std::string expected;
    };
    // Each case starts from an uninitialised home with its own obstruction; the first expected
    // message is quoted, unlike the other two.
    const Case cases[] = {
        {"no home folder", [](TempHome& h) { h.variables().unset("HOME").unset("USERPROFILE"); },
         "\"Failed to get home directory\""},
        {"data folder blocked by a file", [](TempHome& h) { std::ofstream(h.data_dir()) << "x"; },
         "Io: Not a directory (os error 20)"},
        {"mods.db is not a database",
         [](TempHome& h) {
             fs::create_directories(h.data_dir());
             // These bytes lack the SQLite file header, so the open reports code 26.
             std::ofstream(h.db_path()) << std::string(4096, 'z');
         },
         "Database: file is not a database (code 26)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home(false);
        c.prepare(home);
        Status s = home.init();
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), c.expected);
        EXPECT_EQ(db::database_pool(), nullptr);
    }
}

TEST(InitDatabase, UnwritableFolderFailsWithTheDatabaseError) {
    // Root ignores directory permissions, so the open would succeed and the case would not apply.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root can write anywhere";
    TempHome home(false);
    fs::create_directories(home.data_dir());
    // Read and execute without write: the folder exists but mods.db cannot be created in it; full
    // permissions come back before the assertions so the folder can be removed afterwards.
    fs::permissions(home.data_dir(), fs::perms::owner_read | fs::perms::owner_exec);
    Status s = home.init();
    fs::permissions(home.data_dir(), fs::perms::owner_all);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "Database: unable to open database file (code 14)");
}

}  // namespace
}  // namespace corvane
