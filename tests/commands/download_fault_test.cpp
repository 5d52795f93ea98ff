// Downloads that fail half-way: each must leave the earlier download of the same mod
// (its file and its library row) exactly as it was. The time limit of the downloads here
// is 2 seconds instead of 300, so that a slow body runs into it quickly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "database/sqlite_file.hpp"
#include "download_support.hpp"
#include "support/tunnel_proxy.hpp"

namespace corvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Json = nlohmann::json;

auto* const catalogue_env =
    ::testing::AddGlobalTestEnvironment(new corvane::test::CatalogueEnvironment);

void file_rule(Json extra) {
    extra["path"] = "/api/download.php";
    cat().add_rule(extra);
}

class DownloadFault : public ::testing::Test {
  protected:
    void SetUp() override { cat().reset(); }

    // A finished download of mod 1 whose file a failed one must not touch.
    Snapshot good_download() {
        file_rule({{"file_size", 4000}, {"times", 1}});
        Outcome o = download(settings_, kMod);
        EXPECT_TRUE(o.result) << o.result.error();
        return snapshot(o.result ? fs::path(*o.result) : fs::path());
    }

    TempHome home_;
    const cmd::Settings settings_ =
        download_settings(home_, {{"CORVANE_DOWNLOAD_TIMEOUT_SECONDS", "2"}});
};

TEST_F(DownloadFault, TimeLimitEndsASlowBody) {
    Snapshot before = good_download();
    file_rule({{"file_size", 400000}, {"chunk_size", 4096}, {"chunk_delay_ms", 100}});
    auto start = std::chrono::steady_clock::now();
    Outcome o = download(settings_, kMod);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(o.result);
    EXPECT_THAT(o.result.error(), StartsWith("Download stream error: "));
    EXPECT_THAT(o.lines, ::testing::Contains("Stream error: " + o.result.error().substr(23)));
    EXPECT_FALSE(o.events.empty()) << "the body had started";
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::seconds(20));
    expect_unchanged(before);
}

TEST_F(DownloadFault, TimeLimitAlsoCoversTheHead) {
    cat().add_rule({{"path", "/api/v1/mods/1/download"}, {"delay_ms", 4000}});
    Outcome o = download(settings_, kMod);
    ASSERT_FALSE(o.result);
    EXPECT_TRUE(o.lines.empty());
    EXPECT_FALSE(fs::exists(home_.data_dir() / "mods"));
}

class FullDisk : public DownloadFault {
  protected:
    void SetUp() override {
        DownloadFault::SetUp();
        disk_ = home_.home() / "small-disk";
        fs::create_directories(disk_);
        if (::mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=1m") != 0) {
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        }
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_)
            ::umount2(disk_.c_str(), MNT_DETACH);
    }

    fs::path disk_;
    bool mounted_ = false;
};

TEST_F(FullDisk, WriteErrorKeepsTheEarlierFile) {
    ASSERT_TRUE(run_command(db::store_category_setting(kCategory, disk_.string())));
    Snapshot before = good_download();
    ASSERT_EQ(before.file, disk_ / kSlugFile);

    file_rule({{"file_size", 3 << 20}});
    Outcome o = download(settings_, kMod);
    ASSERT_FALSE(o.result);
    EXPECT_EQ(o.result.error(), "Write error: No space left on device");
    EXPECT_THAT(o.lines, ::testing::Contains("Failed to write chunk: No space left on device"));
    expect_unchanged(before);
    // The space the partial file took is free again.
    cat().reset();
    file_rule({{"file_size", 600000}});
    Outcome again = download(settings_, kMod);
    EXPECT_TRUE(again.result) << again.result.error();
}

// The kill test runs the download in a process of its own (tests/commands/
// download_driver.cpp), since SIGKILL leaves no chance to clean up; so do downloads that
// need an environment of their own. The driver reads its settings from its environment:
// the stand-in's and the home's variables with `settings` over them.
Outcome drive(const TempHome& home, pid_t* pid_out, const Variables& settings = {}) {
    std::vector<std::string> env =
        child_environment(cat().variables().add(home.variables()).add(settings));
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char exe[] = CORVANE_DOWNLOAD_DRIVER;
    char id[] = "1";
    std::string category = kCategory;
    char* argv[] = {exe, id, category.data(), nullptr};
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pid_out) {
        // Nobody reads it: a closed pipe would end the driver before the kill.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    }
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, exe, &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    Outcome o;
    if (pid_out) {
        *pid_out = pid;
        ::close(out[0]);
        return o;
    }
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, n);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);)
        o.lines.push_back(l);
    auto result = o.lines_starting("RESULT ok ");
    if (!result.empty()) {
        o.result = result[0].substr(10);
    } else {
        o.result = fail(text);
    }
    return o;
}

// A catalogue on another host that redirects either request onto plain http on loopback
// must not have a local service answer in its place: the download fails with the rule's
// text, the service sees nothing and no file is saved.
TEST(DownloadFromARemoteCatalogue, IsNotRedirectedOntoALocalService) {
    corvane::test::CatalogueServer local({"--plain-http"});
    corvane::test::TunnelProxy proxy(static_cast<unsigned short>(cat().port()));
    const Variables remote = {{"CORVANE_CATALOGUE_URL", cat().base_url("catalogue.test")},
                              {"https_proxy", proxy.address()}};
    for (std::string path : {"/api/v1/mods/1/download", "/api/download.php"}) {
        SCOPED_TRACE(path);
        cat().reset();
        local.reset();
        local.add_rule({{"path", "/x"}, {"body", "local service"}});
        TempHome home(false);
        cat().add_rule({{"path", path}, {"redirect", local.url("/x")}});
        Outcome o = drive(home, nullptr, remote);
        ASSERT_FALSE(o.result) << "saved " << *o.result;
        EXPECT_THAT(o.result.error(),
                    HasSubstr("RESULT error error following redirect for url (" + local.url("/x") +
                              "): plain http is allowed only on a loopback host"));
        EXPECT_EQ(local.log().size(), 0u);
        EXPECT_FALSE(fs::exists(home.data_dir() / "mods"));
    }
    EXPECT_THAT(proxy.targets(),
                ::testing::Contains("catalogue.test:" + std::to_string(cat().port())));
}

TEST(DownloadKilled, LeavesNoHalfFileAndASoundDatabase) {
    cat().reset();
    TempHome home(false);  // the driver sets up its own database in this home
    cat().add_rule({{"path", "/api/download.php"}, {"file_size", 4000}, {"times", 1}});
    Outcome good = drive(home, nullptr);
    ASSERT_TRUE(good.result) << good.result.error();
    const fs::path file = *good.result;
    const std::string bytes = file_bytes(file);
    ASSERT_EQ(bytes.size(), 4000u);
    std::vector<SqliteFile::Cells> rows_before;
    {
        SqliteFile db(home.db_path());
        rows_before = db.rows("SELECT id, mod_id, file_path, downloaded_at FROM mods");
    }
    ASSERT_EQ(rows_before.size(), 1u);

    cat().add_rule({{"path", "/api/download.php"},
                    {"file_size", 8 << 20},
                    {"chunk_size", 16384},
                    {"chunk_delay_ms", 20}});
    pid_t pid = 0;
    drive(home, &pid);
    // Kill once the new bytes are on their way to disk.
    bool streaming = false;
    for (int i = 0; i < 1000 && !streaming; ++i) {
        for (const auto& name : names_in(file.parent_path())) {
            std::error_code ec;
            if (name.find(".corvane-part-") != std::string::npos &&
                fs::file_size(file.parent_path() / name / kSlugFile, ec) > 100000) {
                streaming = true;
            }
        }
        if (!streaming)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(streaming) << "the second download never started streaming";
    ASSERT_TRUE(WIFSIGNALED(status));

    EXPECT_EQ(file_bytes(file), bytes) << "the earlier file must stay whole";
    for (const auto& name : names_in(file.parent_path())) {
        EXPECT_TRUE(name == kSlugFile || name.find(".corvane-part-") != std::string::npos) << name;
    }
    SqliteFile db(home.db_path());
    auto check = db.rows("PRAGMA integrity_check");
    ASSERT_EQ(check.size(), 1u);
    EXPECT_EQ(check[0][0], "ok");
    EXPECT_EQ(db.rows("SELECT id, mod_id, file_path, downloaded_at FROM mods"), rows_before);

    // The killed download's part file is left; nobody holds it any more, so the next
    // download of that file removes it.
    std::size_t leftovers = 0;
    for (const auto& name : names_in(file.parent_path()))
        leftovers += name.find(".corvane-part-") != std::string::npos;
    EXPECT_EQ(leftovers, 1u);
    cat().reset();
    cat().add_rule({{"path", "/api/download.php"}, {"file_size", 3000}});
    Outcome next = drive(home, nullptr);
    ASSERT_TRUE(next.result) << next.result.error();
    EXPECT_EQ(file_bytes(file).size(), 3000u);
    EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{kSlugFile});
}

}  // namespace
}  // namespace corvane::test
