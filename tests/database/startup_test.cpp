// Start-up failures of the real executable. Each stops before any window opens, so no
// display is needed.
#include <gtest/gtest.h>

#include <fstream>

#include "database/child_process.hpp"
#include "support/temp_home.hpp"

extern char** environ;

namespace corvane {
namespace {

namespace fs = std::filesystem;

// The test's environment without either home variable, plus `extra`.
std::vector<std::string> environment(std::vector<std::string> extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view v(*e);
        if (v.starts_with("HOME=") || v.starts_with("USERPROFILE=") || v.starts_with("DISPLAY=") ||
            v.starts_with("WAYLAND_DISPLAY=")) {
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

}  // namespace
}  // namespace corvane
