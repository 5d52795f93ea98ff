/*
 * Checks that library commands run at the same time on the command runtime keep the database
 * consistent. all_at_once spawns one coroutine per task and blocks on all their futures; the tests
 * then count rows through a separate SQLite handle and count the lines the commands print to
 * standard output. A child process holding the database lock shows how long a write waits before
 * it fails.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <future>

#include "commands/library.hpp"
#include "database/capture_stdout.hpp"
#include "database/child_process.hpp"
#include "database/sqlite_file.hpp"
#include "database/store.hpp"
#include "framework/runtime.hpp"
#include "support/local_mods.hpp"
#include "support/temp_home.hpp"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::SqliteFile;
using test::TempHome;

// Starts every task at once on the command runtime and waits for all of them.
std::vector<Status> all_at_once(std::vector<std::function<asio::awaitable<Status>()>> tasks) {
    // Each slot starts as ok() and is overwritten only by its own task; the by-reference capture
    // stays valid because every future is waited on below before the function returns.
    std::vector<Status> results(tasks.size(), ok());
    std::vector<std::future<void>> done;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        done.push_back(asio::co_spawn(
            fw::command_runtime(),
            [&, i]() -> asio::awaitable<void> { results[i] = co_await tasks[i](); },
            asio::use_future));
    }
    // get() also rethrows anything a task threw.
    for (auto& f : done)
        f.get();
    return results;
}

TEST(LibraryConcurrency, FiftyWritersAtOnceLoseNothing) {
    TempHome home;
    constexpr std::uint32_t kCount = 50;
    auto expect_all_ok = [](const std::vector<Status>& results) {
        for (const Status& s : results)
            EXPECT_TRUE(s) << s.error();
    };

    std::vector<std::function<asio::awaitable<Status>()>> tasks;
    for (std::uint32_t id = 1; id <= kCount; ++id) {
        // Every insert has its own mod_id, so all 50 must land; a lost write would show as a count
        // below 50.
        tasks.push_back([id] {
            return db::insert_mod({.mod_id = id,
                                   .name = "mod " + std::to_string(id),
                                   .description = "d",
                                   .author = "a",
                                   .version = "1.0",
                                   .category = "c",
                                   .category_color = "#fff",
                                   .category_icon = "i",
                                   .file_path = "/nonexistent/" + std::to_string(id)});
        });
    }
    expect_all_ok(all_at_once(tasks));
    SqliteFile file(home.db_path());
    EXPECT_EQ(file.scalar("SELECT count(*) FROM mods"), "50");

    // Toggles and settings writes mixed with listings.
    tasks.clear();
    for (std::uint32_t id = 1; id <= kCount; ++id) {
        // Even ids are enabled and odd ones disabled, so 25 end enabled; id % 10 gives 10 category
        // names, each saved five times, and the table must still end with 10 rows.
        tasks.push_back([id] { return cmd::toggle_mod_status(id, id % 2 == 0); });
        tasks.push_back(
            [id] { return cmd::save_category_setting("cat " + std::to_string(id % 10), "/d"); });
        if (id % 5 == 0) {
            // Every fifth id adds a listing, ten in all, and each must see all 50 rows, never a
            // table part way through a change.
            tasks.push_back([]() -> asio::awaitable<Status> {
                auto mods = co_await test::local_mods();
                if (!mods)
                    co_return mods.failure();
                if (mods->size() != 50)
                    co_return fail("listing saw a partial table");
                co_return ok();
            });
        }
    }
    // Whatever the commands print goes into the capture and is discarded.
    test::stdout_lines([&] { expect_all_ok(all_at_once(tasks)); });
    EXPECT_EQ(file.scalar("SELECT count(*) FROM mods WHERE enabled = 1"), "25");
    EXPECT_EQ(file.scalar("SELECT count(*) FROM settings"), "10");

    tasks.clear();
    for (std::uint32_t id = 1; id <= kCount; ++id) {
        tasks.push_back([id] { return cmd::delete_mod(id); });
    }
    auto lines = test::stdout_lines([&] { expect_all_ok(all_at_once(tasks)); });
    EXPECT_EQ(file.scalar("SELECT count(*) FROM mods"), "0");
    // Fifty lines of exactly one deleted row each means no two deletes claimed the same row and
    // none missed its own.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Deleted 1 rows from database"), 50);
}

// Pairs of mods that share one file, both deleted at once: whichever delete comes second
// removes the file, so none is left behind and none is removed twice.
TEST(LibraryConcurrency, DeletingBothModsOfASharedFileAtOnceRemovesItOnce) {
    TempHome home;
    constexpr std::uint32_t kPairs = 20;
    std::vector<std::filesystem::path> files;
    std::vector<std::function<asio::awaitable<Status>()>> tasks;
    for (std::uint32_t pair = 0; pair < kPairs; ++pair) {
        files.push_back(home.home() / ("shared-" + std::to_string(pair) + ".scs"));
        std::ofstream(files.back()) << "bytes";
        // Pair p gives ids 2p+1 and 2p+2 on one file; pair 0, for example, gives ids 1 and 2 on
        // shared-0.scs.
        for (std::uint32_t id : {2 * pair + 1, 2 * pair + 2}) {
            ASSERT_TRUE(test::run_command(db::insert_mod({.mod_id = id,
                                                          .name = "m",
                                                          .description = "d",
                                                          .author = "a",
                                                          .version = "1.0",
                                                          .category = "c",
                                                          .category_color = "#fff",
                                                          .category_icon = "i",
                                                          .file_path = files.back().string()})));
            tasks.push_back([id] { return cmd::delete_mod(id); });
        }
    }
    auto lines = test::stdout_lines([&] {
        for (const Status& s : all_at_once(tasks))
            EXPECT_TRUE(s) << s.error();
    });
    // For each pair one delete removes the file and the other keeps it, so each message appears
    // exactly 20 times.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "File deleted successfully"), kPairs);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("Keeping file: "); }),
              kPairs);
    for (const auto& f : files)
        EXPECT_FALSE(std::filesystem::exists(f)) << f;
    EXPECT_EQ(SqliteFile(home.db_path()).scalar("SELECT count(*) FROM mods"), "0");
}

// hold is how long the child keeps the lock; min_wait and max_wait bound how long the write may
// take.
struct LockCase {
    std::chrono::milliseconds hold;
    bool succeeds;
    std::chrono::milliseconds min_wait, max_wait;
};

TEST(LibraryConcurrency, LockHeldByAnotherProcessIsWaitedOutUpToFiveSeconds) {
    // A 2 s hold ends inside a five-second wait, so the write succeeds after about 2 s; a 7 s hold
    // outlasts it, so the write fails after about 5 s, before the holder lets go.
    const LockCase cases[] = {
        {2000ms, true, 1500ms, 4000ms},
        {7000ms, false, 4500ms, 6900ms},
    };
    for (const LockCase& c : cases) {
        SCOPED_TRACE(c.hold.count());
        TempHome home;
        test::ChildProcess holder(
            {CORVANE_LOCK_HOLDER, home.db_path().string(), std::to_string(c.hold.count())});
        ASSERT_TRUE(holder.started());
        // Timing starts only after the holder's "locked" line has arrived.
        ASSERT_EQ(holder.read_line(), "locked");

        const auto start = Clock::now();
        Status s = test::run_command(cmd::save_category_setting("Game", "/folder"));
        const auto waited = Clock::now() - start;
        EXPECT_GE(waited, c.min_wait);
        EXPECT_LE(waited, c.max_wait);
        if (c.succeeds) {
            EXPECT_TRUE(s) << s.error();
        } else {
            ASSERT_FALSE(s);
            EXPECT_EQ(s.error(), "Database: database is locked (code 5)");
        }
        // The holder must exit with status 0 after its hold, whether the write succeeded or not.
        EXPECT_EQ(holder.wait(), 0);
        SqliteFile file(home.db_path());
        EXPECT_EQ(file.scalar("SELECT count(*) FROM settings"), c.succeeds ? "1" : "0");
    }
}

}  // namespace
}  // namespace corvane
