// Start-up failures of the real executable. Each stops before any window opens, so no
// display is needed.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "database/child_process.hpp"
#include "support/temp_home.hpp"

extern char** environ;

namespace corvane {
namespace {

namespace fs = std::filesystem;

// The test's environment without either home variable, plus `extra`, which replaces any
// variable of the same name.
std::vector<std::string> environment(std::vector<std::string> extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view v(*e);
        if (v.starts_with("HOME=") || v.starts_with("USERPROFILE=") || v.starts_with("DISPLAY=") ||
            v.starts_with("WAYLAND_DISPLAY=")) {
            continue;
        }
        const std::string_view name = v.substr(0, v.find('=') + 1);
        if (std::any_of(extra.begin(), extra.end(),
                        [&](const std::string& x) { return x.starts_with(name); })) {
            continue;
        }
        env.emplace_back(v);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

TEST(Startup, DatabaseSetUpFailuresStopWithStatus101) {
    struct Case {
        const char* name;
        void (*prepare)(const test::TempHome&);
        bool with_home;
        std::string expected_stderr;
    };
    const Case cases[] = {
        {"no home folder", [](const test::TempHome&) {}, false,
         "Failed to initialize database: \"Failed to get home directory\"\n"},
        {"data folder blocked by a file",
         [](const test::TempHome& h) { std::ofstream(h.data_dir()) << "x"; }, true,
         "Failed to initialize database: Io: Not a directory (os error 20)\n"},
        {"mods.db is not a database",
         [](const test::TempHome& h) {
             fs::create_directories(h.data_dir());
             std::ofstream(h.db_path()) << std::string(4096, 'z');
         },
         true, "Failed to initialize database: Database: file is not a database (code 26)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempHome home(false);
        c.prepare(home);
        std::vector<std::string> extra;
        if (c.with_home)
            extra.push_back("HOME=" + home.home().string());
        test::ChildProcess app({CORVANE_APP, "--any", "arguments"}, environment(extra));
        ASSERT_TRUE(app.started());
        EXPECT_EQ(app.wait(), 101);
        EXPECT_EQ(app.stderr_text(), c.expected_stderr);
    }
}

// The catalogue's settings are read with the rest at start-up, but a refusal among them
// stops the process only once the database is set up: after the failure of a missing
// home folder, and with "mods.db" already made.
TEST(Startup, RefusedSettingsStopWithStatus101OnceTheDatabaseIsSetUp) {
    struct Case {
        const char* name;
        std::string setting;
        bool with_home;
        std::string expected_stderr;
    };
    const Case cases[] = {
        {"an address that is not https", "CORVANE_CATALOGUE_URL=ftp://catalogue.example", true,
         "error while running application: catalogue address must start with https://: "
         "ftp://catalogue.example\n"},
        {"a limit of 0", "CORVANE_STALL_TIMEOUT_SECONDS=0", true,
         "error while running application: CORVANE_STALL_TIMEOUT_SECONDS must be > 0\n"},
        {"and no home folder", "CORVANE_CATALOGUE_URL=ftp://catalogue.example", false,
         "Failed to initialize database: \"Failed to get home directory\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempHome home(false);
        std::vector<std::string> extra = {c.setting};
        if (c.with_home)
            extra.push_back("HOME=" + home.home().string());
        test::ChildProcess app({CORVANE_APP}, environment(extra));
        ASSERT_TRUE(app.started());
        EXPECT_EQ(app.wait(), 101);
        EXPECT_EQ(app.stderr_text(), c.expected_stderr);
        EXPECT_EQ(fs::is_regular_file(home.db_path()), c.with_home);
    }
}

}  // namespace
}  // namespace corvane
