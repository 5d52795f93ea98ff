// Breakdown, not the headline figure (that is bench/library/run.mjs, through the real window).
// get_local_mods (the store routine it passes on unchanged) on 100,000 rows, the whole road (query,
// maps, "Loaded mod" lines, reply JSON text), against the sqlite3 command-line tool running the
// same query in the same run. Both write their output to /dev/null.
//
//   library_bench [rows] [rounds]
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "database/init.hpp"
#include "database/pool_slot.hpp"
#include "database/store.hpp"
#include "framework/runtime.hpp"
#include "main/library_json.hpp"
#include "support/run.hpp"

// Handed to posix_spawnp in run_cli, so the sqlite3 child inherits this process's environment,
// including the HOME that main sets before any run.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// User plus system time in milliseconds: whole seconds times 1e3, microseconds divided by 1e3. For
// example, 1 s user and 250000 µs system give 1000 + 250 = 1250 ms.
double cpu_ms(const rusage& u) {
    return (static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Covers the whole process, so work done on the command runtime's pool threads counts too. Callers
// take the difference of two readings.
double self_cpu_ms() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return cpu_ms(u);
}

// One measurement. Wall time comes from the steady clock; CPU comes from rusage, of the child for
// the CLI and of this process for ours.
struct Timing {
    double wall_ms;
    double cpu_ms;  // user + system, all threads
};

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

using corvane::test::run_blocking;

// Runs after init_database, which must already have created the mods table. All inserts share one
// transaction and one prepared statement, reset after each step. That makes 100,000 rows one
// commit instead of one commit per row.
void fill(const fs::path& db_path, int rows) {
    sqlite3* db = nullptr;
    sqlite3_open(db_path.c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO mods (mod_id, name, description, author, version, category, "
                       "category_color, category_icon, file_path, enabled, downloaded_at) VALUES "
                       "(?, ?, ?, ?, '1.0', ?, '#ff004c', 'fa-solid fa-truck', ?, ?, ?)",
                       -1, &stmt, nullptr);
    // Row i gets mod_id i+1. Worked stamp for i = 61: month 1+61%12 = 2, day 1+61%28 = 6, 61%24 =
    // 13 h, 61%60 = 1 min, (61/60)%60 = 1 s, giving "2024-02-06 13:01:01".
    for (int i = 0; i < rows; ++i) {
        const std::string id = std::to_string(i);
        const std::string name = "Mod number " + id;
        const std::string description =
            "A description of mod " + id + " that is about as long as the real ones are.";
        const std::string author = "author" + std::to_string(i % 97);
        const std::string category = i % 2 ? "Euro Truck Simulator 2" : "Farming Simulator 22";
        const std::string path = "/home/player/tavorin/mods/" + id + "/mod_" + id + ".scs";
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "2024-%02d-%02d %02d:%02d:%02d", 1 + i % 12, 1 + i % 28,
                      i % 24, i % 60, (i / 60) % 60);
        sqlite3_bind_int64(stmt, 1, i + 1);
        // SQLITE_TRANSIENT makes SQLite copy each string, because these std::strings end with the
        // loop iteration, before the next bind.
        sqlite3_bind_text(stmt, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 3, description.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 4, author.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 5, category.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 6, path.c_str(), -1, SQLITE_TRANSIENT);
        // Every third row, where i%3 == 0, is stored with enabled = 0; the rest get 1.
        sqlite3_bind_int(stmt, 7, i % 3 ? 1 : 0);
        sqlite3_bind_text(stmt, 8, stamp, -1, SQLITE_TRANSIENT);
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// Wall time of the CLI running the query, output to /dev/null; its peak RSS in KiB
// goes to `peak`. (A spawned child starts from the parent's memory until it execs, so
// the figure is only the CLI's own while this process is still small.)
Timing run_cli(const fs::path& db_path, long* peak = nullptr) {
    // The file action opens /dev/null as fd 1 in the child only. The query's output is thrown
    // away, and this process's stdout is left alone.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string db = db_path.string();
    std::string query = "SELECT * FROM mods ORDER BY downloaded_at DESC";
    char* argv[] = {const_cast<char*>("sqlite3"), db.data(), query.data(), nullptr};
    // The clock starts before the spawn, so process start-up and exec are inside the CLI's wall
    // time.
    const auto start = Clock::now();
    pid_t pid = -1;
    if (posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv, environ) != 0) {
        std::fprintf(stderr, "cannot run sqlite3 (apt-get install sqlite3)\n");
        std::exit(1);
    }
    int status = 0;
    rusage usage{};
    // wait4 reports the child's own usage: ru_maxrss is its peak RSS, in KiB on Linux, and its CPU
    // times exclude this process.
    wait4(pid, &status, 0, &usage);
    if (peak)
        *peak = usage.ru_maxrss;
    const double ms = ms_since(start);
    posix_spawn_file_actions_destroy(&actions);
    return {ms, cpu_ms(usage)};
}

// Wall time of the command and its reply text, standard output to /dev/null.
Timing run_ours(std::size_t expected_rows, std::size_t* reply_bytes) {
    // Flushing first sends buffered text to the real stdout before fd 1 is pointed at /dev/null.
    // The dup keeps the real one so it can be put back after the run.
    std::fflush(stdout);
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    const double cpu_start = self_cpu_ms();
    const auto start = Clock::now();
    // The road the command takes: rows written into reply parts as they are read.
    std::size_t bytes = 0;
    // The callback only adds up the size of each part handed to it, so the reply text is measured
    // but never kept. finish() returns whatever text is still held, and that is counted too.
    corvane::LibraryParts parts(1 << 20, [&](std::string part) { bytes += part.size(); });
    // Blocks this thread until list_local_mods finishes on the command runtime. It calls the
    // lambda once per row and yields the number of rows read.
    auto rows = run_blocking(corvane::fw::command_runtime().get_executor(),
                             corvane::db::list_local_mods([&](corvane::db::LocalMod& m) {
                                 parts.add(m);
                                 return corvane::ok();
                             }));
    bytes += parts.finish().size();
    const double ms = ms_since(start);
    const double cpu = self_cpu_ms() - cpu_start;
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null);
    // The check comes after stdout is restored. A failed listing or a row count other than the
    // number filled ends the benchmark.
    if (!rows || *rows != expected_rows) {
        std::fprintf(stderr, "listing failed: %s\n",
                     rows ? "wrong row count" : rows.error().c_str());
        std::exit(1);
    }
    *reply_bytes = bytes;
    return {ms, cpu};
}

// Takes a copy, so the caller's vector stays unsorted. For an even count this picks the upper
// middle: {1,2,3,4} gives v[2] = 3.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// ru_maxrss is a high-water mark, so a later call never reports less than an earlier one.
long peak_kib(int who) {
    rusage u{};
    getrusage(who, &u);
    return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    std::printf(
        "BREAKDOWN, in-process (no window, no page): the headline figures come from "
        "bench/library/run.mjs\n");
    // With no arguments the defaults are 100000 rows and 7 rounds.
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;

    char pattern[] = "/tmp/corvane-bench-XXXXXX";
    const fs::path home = mkdtemp(pattern);
    // For the sqlite3 shell of the baseline: no start-up file of the user's.
    setenv("HOME", home.c_str(), 1);
    const fs::path db_path = home / "tavorin" / "mods.db";

    // The database lands in home/tavorin/mods.db. init_database runs on this two-thread pool,
    // which it is also given as its executor.
    asio::thread_pool upkeep_runtime(2);
    {
        corvane::Expected<fs::path> data_dir = db_path.parent_path();
        auto s = run_blocking(
            upkeep_runtime.get_executor(),
            corvane::db::init_database(std::move(data_dir), upkeep_runtime.get_executor()));
        if (!s) {
            std::fprintf(stderr, "set-up failed: %s\n", s.error().c_str());
            return 1;
        }
    }
    fill(db_path, rows);
    // The peak after set-up and fill, before any listing, printed as the "before" figure.
    const long rss_before = peak_kib(RUSAGE_SELF);

    long cli_peak = 0;
    run_cli(db_path, &cli_peak);  // before this process grows, for the CLI's memory
    std::size_t reply_bytes = 0;
    // The first call pays one-time costs, so it is reported on its own and kept out of the
    // medians. reply_bytes is rewritten by every later round.
    const Timing first_call = run_ours(static_cast<std::size_t>(rows), &reply_bytes);
    std::vector<double> ours_wall, ours_cpu, cli_wall, cli_cpu;
    for (int r = 0; r < rounds; ++r) {  // interleaved, so drift hits both alike
        const Timing c = run_cli(db_path);
        const Timing o = run_ours(static_cast<std::size_t>(rows), &reply_bytes);
        cli_wall.push_back(c.wall_ms);
        cli_cpu.push_back(c.cpu_ms);
        ours_wall.push_back(o.wall_ms);
        ours_cpu.push_back(o.cpu_ms);
    }
    // Both ratios are ours over the CLI, so values above 1 mean the command was slower. Only the
    // wall ratio is checked against the 2x target.
    const double wall = median(ours_wall) / median(cli_wall);
    const double cpu = median(ours_cpu) / median(cli_cpu);

    std::printf("library_bench: %d rows, %d rounds, reply %.1f MB\n", rows, rounds,
                static_cast<double>(reply_bytes) / 1e6);
    std::printf("  sqlite3 CLI            median %8.1f ms wall %8.1f ms CPU\n", median(cli_wall),
                median(cli_cpu));
    std::printf("  get_local_mods + JSON  median %8.1f ms wall %8.1f ms CPU\n", median(ours_wall),
                median(ours_cpu));
    std::printf("  first call in this process     %8.1f ms wall %8.1f ms CPU\n", first_call.wall_ms,
                first_call.cpu_ms);
    std::printf("  ratio ours / CLI: wall %.2fx, CPU %.2fx (target <= 2x wall)  %s\n", wall, cpu,
                wall <= 2.0 ? "OK" : "OVER TARGET");
    std::printf("  peak RSS: ours %ld MB (%ld MB before the first listing), CLI %ld MB\n",
                peak_kib(RUSAGE_SELF) / 1024, rss_before / 1024, cli_peak / 1024);

    corvane::db::fill_database_pool(nullptr);
    fs::remove_all(home);
    return 0;
}
