// The command surface under load and faults, through the framework's real bridge (a fake
// platform in place of the window), against the stand-in catalogue and a real database
// file; and downloads killed with SIGKILL again and again in a process of their own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "database/sqlite_file.hpp"
#include "framework/detail/page_bridge.hpp"
#include "framework/fake_platform.hpp"
#include "main/command_surface.hpp"
#include "sample_bytes.hpp"
#include "support/catalogue_fixture.hpp"
#include "support/settings.hpp"
#include "support/temp_home.hpp"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

auto* const catalogue_env =
    ::testing::AddGlobalTestEnvironment(new corvane::test::CatalogueEnvironment);

corvane::test::CatalogueServer& cat() {
    return corvane::test::CatalogueEnvironment::server();
}

const std::string kKey(64, 'l');
const char* kCategory = "Euro Truck Simulator 2";

// A child process with its standard output on a pipe (or /dev/null), and this process's
// environment with the app's settings replaced by `settings`.
pid_t spawn(std::vector<std::string> args, int* out_fd, const Variables& settings = {}) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = child_environment(settings);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int out[2] = {-1, -1};
    if (out_fd) {
        EXPECT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    if (out_fd) {
        ::close(out[1]);
        *out_fd = out[0];
    }
    return pid;
}

std::string read_line(int fd) {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n')
        line.push_back(c);
    return line;
}

// Every file under the data folder but the database's own.
std::vector<fs::path> files_under(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file())
            continue;
        std::string name = it->path().filename();
        if (name.starts_with("mods.db"))
            continue;
        out.push_back(it->path());
    }
    return out;
}

std::string file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string integrity(const fs::path& db_path) {
    SqliteFile db(db_path);
    auto rows = db.rows("PRAGMA integrity_check");
    return rows.size() == 1 && rows[0][0] ? *rows[0][0] : "no answer";
}

class Load : public ::testing::Test {
  protected:
    void SetUp() override { cat().reset(); }

    void post(std::uint32_t callback, const std::string& cmd, Json args = Json::object()) {
        args["cmd"] = cmd;
        args["callback"] = callback;
        args["error"] = callback + 1;
        args["__invokeKey"] = kKey;
        rt->on_message("main", to_json_text(args));
    }

    TempHome home_;
    std::shared_ptr<test::FakePlatform> platform = std::make_shared<test::FakePlatform>();
    // The stalled download must run into its time limit within the test.
    std::shared_ptr<fw::PageBridge> rt = std::make_shared<fw::PageBridge>(
        platform, kKey,
        command_handler(settings_from(cat()
                                          .variables()
                                          .add(home_.variables())
                                          .set("CORVANE_DOWNLOAD_TIMEOUT_SECONDS", "4"))));
};

TEST_F(Load, TenDownloadsAndTwoHundredCommandsThroughFaults) {
    constexpr std::uint32_t kDropped = 2, kStalled = 3;
    const std::uint64_t kSize = 300000;
    for (std::uint32_t id = 1; id <= 10; ++id) {
        Json rule = {{"path", "/api/download.php?id=" + std::to_string(id)},
                     {"match_query", true},
                     {"file_size", kSize},
                     {"chunk_size", 16384},
                     {"chunk_delay_ms", 15}};
        if (id == kDropped)
            rule["truncate_after"] = 50000;
        if (id == kStalled)
            rule = {{"path", rule["path"]}, {"match_query", true}, {"stall", true}};
        cat().add_rule(rule);
    }

    // Another process holds the write lock while the burst arrives.
    int lock_out = -1;
    pid_t holder = spawn({CORVANE_LOCK_HOLDER, home_.db_path().string(), "2000"}, &lock_out);
    ASSERT_EQ(read_line(lock_out), "locked");
    ::close(lock_out);

    // What each posted invocation is: a download of a mod, or another command.
    std::map<std::uint32_t, std::uint32_t> download_of;  // callback -> mod id
    std::map<std::uint32_t, std::string> command_of;
    std::uint32_t next = 10;
    auto add = [&](const std::string& cmd, Json args = Json::object()) {
        command_of[next] = cmd;
        post(next, cmd, std::move(args));
        next += 2;
    };
    const std::string api_key = corvane::test::CatalogueServer::api_key();
    ::testing::internal::CaptureStdout();  // the commands' own lines
    for (std::uint32_t id = 1; id <= 10; ++id) {
        download_of[next] = id;
        add("download_mod", {{"modId", id},
                             {"apiKey", api_key},
                             {"modName", "Mod " + std::to_string(id)},
                             {"modDescription", "d"},
                             {"modAuthor", "a"},
                             {"modCategory", kCategory},
                             {"modCategoryColor", "#3498db"},
                             {"modCategoryIcon", "fas fa-truck"}});
    }
    for (int i = 0; i < 200; ++i) {
        switch (i % 8) {
            case 0:
                add("get_site_info");
                break;
            case 1:
                add("get_mods", {{"page", 1 + i % 3}, {"limit", 20}});
                break;
            case 2:
                add("get_categories");
                break;
            case 3:
                add("search_mods", {{"query", "road"}, {"page", 1}, {"limit", 10}});
                break;
            case 4:
                add("get_local_mods");
                break;
            case 5:
                add("save_category_setting",
                    {{"categoryName", "Cat " + std::to_string(i % 5)},
                     {"downloadPath",
                      (home_.home() / "folders" / std::to_string(i % 5)).string()}});
                break;
            case 6:
                add("get_category_settings");
                break;
            default:
                add("toggle_mod_status", {{"modId", 999999}, {"enabled", i % 2 == 0}});
        }
    }

    // Every invocation answers exactly once; nothing waits forever.
    std::map<std::uint32_t, std::vector<Json>> ok, failed;
    std::size_t scanned = 0;
    auto collect = [&] {
        platform->run_posted();
        for (; scanned < platform->calls.size(); ++scanned) {
            for (auto& d : test::FakePlatform::delivered(platform->calls[scanned])) {
                if (d.is_event)
                    continue;
                const std::uint32_t id = d.function;
                Json& value = d.value;
                if (id % 2 == 0)
                    ok[id].push_back(value);
                else
                    failed[id - 1].push_back(value);
            }
        }
    };
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (ok.size() + failed.size() < command_of.size() &&
           std::chrono::steady_clock::now() < deadline) {
        collect();
        std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(300ms);  // a second answer would arrive by now
    collect();
    (void)::testing::internal::GetCapturedStdout();
    int status = 0;
    ::waitpid(holder, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the lock holder failed";

    for (const auto& [callback, cmd] : command_of) {
        SCOPED_TRACE(cmd + " #" + std::to_string(callback));
        std::size_t answers = ok[callback].size() + failed[callback].size();
        ASSERT_EQ(answers, 1u) << "answered " << answers << " times";
        if (!download_of.count(callback)) {
            // The catalogue is up and the lock is let go in time: the reads and the
            // library commands all succeed (the toggle of no row included).
            EXPECT_EQ(failed[callback].size(), 0u) << failed[callback][0];
        }
    }

    std::set<std::uint32_t> completed;
    for (const auto& [callback, mod] : download_of) {
        SCOPED_TRACE("download of mod " + std::to_string(mod));
        if (mod == kDropped || mod == kStalled) {
            ASSERT_EQ(failed[callback].size(), 1u);
            const std::string text = failed[callback][0].get<std::string>();
            if (mod == kDropped) {
                EXPECT_TRUE(text.starts_with("Download stream error: ")) << text;
            } else {
                EXPECT_TRUE(text.starts_with("error sending request for url (")) << text;
                EXPECT_NE(text.find("timed out"), std::string::npos) << text;
            }
            continue;
        }
        ASSERT_EQ(ok[callback].size(), 1u)
            << (failed[callback].empty() ? Json() : failed[callback][0]);
        fs::path file = ok[callback][0].get<std::string>();
        EXPECT_EQ(file_bytes(file), catalogue::sample_file_bytes(mod, kSize)) << file;
        completed.insert(mod);
    }
    EXPECT_EQ(completed.size(), 8u);

    EXPECT_EQ(integrity(home_.db_path()), "ok");
    SqliteFile db(home_.db_path());
    std::set<std::uint32_t> in_library;
    for (auto& row : db.rows("SELECT mod_id FROM mods"))
        in_library.insert(std::stoul(*row[0]));
    EXPECT_EQ(in_library, completed);
    EXPECT_EQ(db.rows("SELECT mod_id FROM mods").size(), completed.size()) << "a mod twice";
    // Nothing half-written is left, under a real name or a hidden one.
    EXPECT_EQ(files_under(home_.data_dir()).size(), completed.size());
}

// The download in a process of its own (tests/commands/download_driver.cpp), killed at a
// random moment, then run again in the same home: the database stays sound and no half
// file ever stands under its real name.
TEST(Killed, TwentyKillsMidDownloadLeaveNoHalfFileAndASoundDatabase) {
    cat().reset();
    const std::uint64_t kSize = 400000;
    cat().add_rule({{"path", "/api/download.php"},
                    {"file_size", kSize},
                    {"chunk_size", 16384},
                    {"chunk_delay_ms", 20}});
    TempHome home(false);  // each driver sets up (or opens) the database in this home
    const Variables driver_settings = cat().variables().add(home.variables());
    std::mt19937 random(20240607);
    std::uniform_int_distribution<int> after_ms(0, 600);
    int killed_running = 0;
    std::set<std::uint32_t> whole;  // mods whose file has been seen whole
    auto check = [&](int run) {
        SCOPED_TRACE("after run " + std::to_string(run));
        if (fs::exists(home.db_path())) {
            EXPECT_EQ(integrity(home.db_path()), "ok");
        }
        std::map<fs::path, int> parts_in;  // download folder -> part files left there
        for (const fs::path& f : files_under(home.data_dir())) {
            if (f.string().find(".corvane-part-") != std::string::npos) {  // hidden, never listed
                ++parts_in[f.parent_path().parent_path()];
                continue;
            }
            std::uint32_t mod = 0;
            for (std::uint32_t m = 1; m <= 5; ++m)
                if (file_bytes(f) == catalogue::sample_file_bytes(m, kSize))
                    mod = m;
            EXPECT_NE(mod, 0u) << "a half or foreign file under a real name: " << f;
            whole.insert(mod);
        }
        // A download first removes what killed downloads of its file left, so at most
        // the last killed one's part file is left per file.
        for (const auto& [folder, n] : parts_in)
            EXPECT_LE(n, 1) << "leftover part files in " << folder;
        // A run killed after the file was made but before the schema leaves no table.
        if (fs::exists(home.db_path())) {
            SqliteFile db(home.db_path());
            if (db.scalar("SELECT count(*) FROM sqlite_master WHERE name = 'mods'") == "1") {
                for (auto& row : db.rows("SELECT file_path FROM mods")) {
                    EXPECT_EQ(fs::file_size(*row[0]), kSize)
                        << "a library row without its whole file";
                }
            }
        }
    };
    for (int run = 1; run <= 20; ++run) {
        std::string mod = std::to_string(1 + run % 5);
        pid_t pid = spawn({CORVANE_DOWNLOAD_DRIVER, mod, kCategory}, nullptr, driver_settings);
        std::this_thread::sleep_for(std::chrono::milliseconds(after_ms(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        killed_running += WIFSIGNALED(status);
        check(run);
    }
    // And a run left alone completes.
    int out = -1;
    pid_t pid = spawn({CORVANE_DOWNLOAD_DRIVER, "1", kCategory}, &out, driver_settings);
    std::string text, line;
    while (!(line = read_line(out)).empty() || text.empty()) {
        text += line + "\n";
        if (line.starts_with("RESULT"))
            break;
    }
    ::close(out);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_NE(text.find("RESULT ok "), std::string::npos) << text;
    check(21);
    EXPECT_TRUE(whole.count(1));
    // Most kills must land while the driver runs, or the loop proves little.
    EXPECT_GE(killed_running, 10);
    std::printf("%d of 20 runs killed while running; %zu mods seen whole\n", killed_running,
                whole.size());
}

}  // namespace
}  // namespace corvane::test
