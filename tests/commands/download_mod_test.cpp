// download_mod against the stand-in catalogue over HTTPS, with a real database in a
// home folder of its own.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <string>

#include "commands/download_rules.hpp"
#include "download_support.hpp"

namespace corvane::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Json = nlohmann::json;
using cmd::download_percent;
using cmd::kEstimateStep;
using cmd::kMiB;

// AddGlobalTestEnvironment takes ownership of the environment and runs its SetUp before the first
// test; the pointer is kept only so that the registration happens during static initialization.
auto* const catalogue_env =
    ::testing::AddGlobalTestEnvironment(new corvane::test::CatalogueEnvironment);

class Download : public ::testing::Test {
  protected:
    void SetUp() override { cat().reset(); }

    // This is where a download lands when its category has no folder setting, for example <data
    // dir>/mods/1 for mod 1.
    fs::path default_folder(std::uint32_t id = kMod) const {
        return home_.data_dir() / "mods" / std::to_string(id);
    }
    // The rule is taken by value, so setting the path does not change the caller's object, and
    // every file rule answers the file endpoint whatever its query.
    void file_rule(Json extra) {
        extra["path"] = "/api/download.php";
        cat().add_rule(extra);
    }
    void info_rule(const Json& body, std::uint32_t id = kMod) {
        cat().add_rule(
            {{"path", "/api/v1/mods/" + std::to_string(id) + "/download"}, {"body", body.dump()}});
    }
    // The request targets in arrival order, so index 0 is the information request and index 1 the
    // file request.
    std::vector<std::string> targets() { return cat().targets(); }

    TempHome home_;
    const cmd::Settings settings_ = download_settings(home_);
};

TEST_F(Download, SavesTheFileRecordsTheRowAndPrintsEveryLineInOrder) {
    file_rule({{"file_size", 5000}});
    Outcome o = download(settings_, kMod);
    ASSERT_TRUE(o.result) << o.result.error();
    const fs::path file = default_folder() / kSlugFile;
    EXPECT_EQ(*o.result, file.string());
    EXPECT_EQ(fs::file_size(file), 5000u);
    EXPECT_THAT(names_in(default_folder()), ElementsAre(kSlugFile));

    // Eight lines in this order: the two information lines, the reply's status and headers, the
    // start of the stream, one progress line for the single chunk, and the two completion lines.
    ASSERT_EQ(o.lines.size(), 8u) << ::testing::PrintToString(o.lines);
    EXPECT_EQ(o.lines[0], "Download URL: /api/download.php?id=1");
    EXPECT_THAT(o.lines[1], StartsWith("Expected file size: "));
    EXPECT_THAT(o.lines[1], ::testing::EndsWith(" bytes"));
    EXPECT_EQ(o.lines[2], "Response status: 200 OK");
    EXPECT_THAT(o.lines[3], StartsWith("Response headers: {"));
    // The header value is printed inside a JSON rendering of the headers, so its inner quotes show
    // up escaped.
    EXPECT_THAT(o.lines[3], HasSubstr(R"("content-disposition": "attachment; filename=\")"
                                      "desert_haulers_map_pack.scs\\\"\""));
    EXPECT_THAT(o.lines[3], HasSubstr(R"("content-length": "5000")"));
    EXPECT_EQ(o.lines[4], "Starting download stream for mod 1, expected size: 5000");
    EXPECT_EQ(o.lines[5], "Downloaded: 5000 bytes (100%)");
    EXPECT_EQ(o.lines[6], "Download completed: 5000 bytes");
    EXPECT_EQ(o.lines[7], "Download complete: Mod 1");
    ASSERT_FALSE(o.events.empty());
    // The last progress event carries the mod id and 100 for a body that matches its declared
    // length.
    EXPECT_EQ(o.events.back(), R"({"modId":1,"progress":100})");

    auto log = cat().log();
    // Exactly two requests are made, information first and then the file, and both must carry the
    // API key.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].at("target"), "/api/v1/mods/1/download");
    EXPECT_EQ(log[1].at("target"), "/api/download.php?id=1");
    for (const auto& entry : log) {
        EXPECT_EQ(corvane::test::CatalogueServer::header(entry, "X-API-Key"),
                  corvane::test::CatalogueServer::api_key());
    }

    // The library row gets the file's full path, the chosen category with its colour and icon, and
    // is stored as enabled.
    auto mods = rows();
    ASSERT_EQ(mods.size(), 1u);
    EXPECT_EQ(mods[0].mod_id, "1");
    EXPECT_EQ(mods[0].name, "Name 1");
    EXPECT_EQ(mods[0].description, "Description");
    EXPECT_EQ(mods[0].author, "Author");
    EXPECT_EQ(mods[0].version, "1.0");
    EXPECT_EQ(mods[0].category, kCategory);
    EXPECT_EQ(mods[0].category_color, "#3498db");
    EXPECT_EQ(mods[0].category_icon, "fas fa-truck-moving");
    EXPECT_EQ(mods[0].file_path, file.string());
    EXPECT_EQ(mods[0].enabled, "true");
}

// Only a string download_url and a non-negative whole-number content_length are taken; any other
// type, a fraction, a negative number or a body that is not an object falls back to the file
// endpoint and a size of 0.
TEST_F(Download, InformationReplyDefaults) {
    struct Case {
        const char* info;
        const char* url_line;
        const char* size_line;
        const char* file_target;  // what the file request asked for
    };
    const Case cases[] = {
        {R"({})", "Download URL: /api/download.php", "Expected file size: 0 bytes",
         "/api/download.php"},
        {R"({"download_url":""})", "Download URL: ", "Expected file size: 0 bytes", "/"},
        {R"({"download_url":7,"content_length":9})", "Download URL: /api/download.php",
         "Expected file size: 9 bytes", "/api/download.php"},
        {R"({"download_url":"/api/download.php?id=1","content_length":12.5})",
         "Download URL: /api/download.php?id=1", "Expected file size: 0 bytes",
         "/api/download.php?id=1"},
        {R"({"download_url":"/api/download.php?id=1","content_length":-5})",
         "Download URL: /api/download.php?id=1", "Expected file size: 0 bytes",
         "/api/download.php?id=1"},
        {R"({"download_url":"/api/download.php?id=1","content_length":"123"})",
         "Download URL: /api/download.php?id=1", "Expected file size: 0 bytes",
         "/api/download.php?id=1"},
        {R"(["download_url"])", "Download URL: /api/download.php", "Expected file size: 0 bytes",
         "/api/download.php"},
    };
    // The information reply is answered per case, while the file rule stays the same across cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.info);
        cat().reset();
        info_rule(Json::parse(c.info));
        // Without a declared length the expected total falls back to content_length.
        file_rule({{"no_length", true}, {"file_size", 3000}});
        Outcome o = download(settings_, kMod);
        ASSERT_GE(o.lines.size(), 2u);
        EXPECT_EQ(o.lines[0], c.url_line);
        EXPECT_EQ(o.lines[1], c.size_line);
        // An empty download_url is used as given and asks for "/", whereas a missing or non-string
        // one gives the bare endpoint without an id.
        EXPECT_EQ(targets().at(1), c.file_target);
        // Only a request carrying id=1 is answered with a file, and every such case here ends with
        // an effective expected size of 0.
        if (std::string(c.file_target) == "/api/download.php?id=1") {
            ASSERT_TRUE(o.result) << o.result.error();
            EXPECT_THAT(o.lines, ::testing::Contains(
                                     "Starting download stream for mod 1, expected size: 0"));
        } else {
            // Without an id the stand-in has no file to give.
            ASSERT_FALSE(o.result);
            // A failed file reply is reported with its status and body, after the information
            // lines have already been printed.
            EXPECT_THAT(o.result.error(), StartsWith("Download failed: 404 Not Found - "));
        }
    }
}

TEST_F(Download, FileNameFromContentDisposition) {
    struct Case {
        std::optional<std::string> header;
        std::string name;
    };
    const Case cases[] = {
        {"attachment; filename=pack.scs", "pack.scs"},
        {"attachment; filename=\"pack.scs\"", "pack.scs"},
        {std::nullopt, "mod.scs"},
        {"attachment", "mod.scs"},
        {"attachment; filename=p\xc3\xa4"
         "ck.scs",
         "mod.scs"},
        {"attachment; filename=", "mod.scs"},
        {"attachment; filename=\"\"", "mod.scs"},
        {"attachment; filename=..", "mod.scs"},
        {"attachment; filename=../../x.scs", "x.scs"},
        {"attachment; filename=C:\\x\\y.scs", "y.scs"},
        {"attachment; filename=\"a.scs\"; size=10", "a.scs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header.value_or("<no header>"));
        cat().reset();
        file_rule({{"file_size", 100},
                   {"content_disposition", c.header ? Json(*c.header) : Json(nullptr)}});
        Outcome o = download(settings_, kMod);
        ASSERT_TRUE(o.result) << o.result.error();
        // Every case saves into the same mod folder, so each case overwrites the one before rather
        // than piling up files.
        EXPECT_EQ(*o.result, (default_folder() / c.name).string());
        EXPECT_EQ(fs::file_size(default_folder() / c.name), 100u);
    }
    // Nothing landed outside the download folder.
    EXPECT_THAT(names_in(home_.data_dir() / "mods"), ElementsAre("1"));
    // Traversal names such as ../../x.scs must leave the data folder holding only the mods folder
    // and the database.
    EXPECT_THAT(names_in(home_.data_dir()), ElementsAre("mods", "mods.db"));
}

// (downloaded, percent) of every "Downloaded: " line.
std::vector<std::pair<std::uint64_t, std::uint32_t>> progress_lines(const Outcome& o) {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> out;
    for (const auto& l : o.lines_starting("Downloaded: ")) {
        unsigned long long bytes = 0;
        unsigned percent = 0;
        // Both fields must match, so a progress line of any other shape fails the test instead of
        // being skipped.
        EXPECT_EQ(std::sscanf(l.c_str(), "Downloaded: %llu bytes (%u%%)", &bytes, &percent), 2)
            << l;
        out.emplace_back(bytes, percent);
    }
    return out;
}

std::vector<std::uint32_t> event_percents(const Outcome& o, std::uint32_t mod_id = kMod) {
    std::vector<std::uint32_t> out;
    for (const auto& e : o.events) {
        Json j = Json::parse(e);
        // rfind at position 0 tests for the prefix, so each event must begin with exactly this mod
        // id followed by the progress key.
        EXPECT_EQ(e.rfind("{\"modId\":" + std::to_string(mod_id) + ",\"progress\":", 0), 0u) << e;
        out.push_back(j.at("progress").get<std::uint32_t>());
    }
    return out;
}

// With a declared content_length of 100, a 29-byte body must report 28 rather than 29, and a
// 150-byte body must report 150, above 100.
TEST_F(Download, PercentOfADeclaredSizeDividesFirstAndIsNotCapped) {
    struct Case {
        int body;
        std::uint32_t last;
        bool line;  // whether the last chunk prints a "Downloaded: " line
    };
    // A line is printed for 150 because it is a multiple of ten; 28 is not, and 29 bytes is not a
    // whole MiB, so no line is printed.
    for (Case c : {Case{29, 28, false}, Case{150, 150, true}}) {
        SCOPED_TRACE(c.body);
        cat().reset();
        info_rule({{"download_url", "/api/download.php?id=1"}, {"content_length", 100}});
        file_rule({{"no_length", true}, {"file_size", c.body}});
        Outcome o = download(settings_, kMod);
        ASSERT_TRUE(o.result) << o.result.error();
        // Each small body is expected to arrive as a single chunk, which gives exactly one event.
        ASSERT_EQ(event_percents(o), std::vector<std::uint32_t>{c.last});
        EXPECT_EQ(o.lines_starting("Downloaded: ").size(), c.line ? 1u : 0u);
    }
}

TEST_F(Download, WithoutASizeTheEstimateClimbsPer104857BytesAndStopsAt99) {
    // With the step named in the test, 99 steps reach 99 percent, and the extra 300000 bytes
    // (almost three more steps) would go past it if there were no cap.
    const std::uint64_t size = 99 * kEstimateStep + 300000;
    info_rule({{"download_url", "/api/download.php?id=1"}});
    // Small, spaced server chunks, so that every step of the estimate is seen.
    file_rule(
        {{"no_length", true}, {"file_size", size}, {"chunk_size", 16384}, {"chunk_delay_ms", 1}});
    Outcome o = download(settings_, kMod);
    ASSERT_TRUE(o.result) << o.result.error();
    EXPECT_EQ(fs::file_size(*o.result), size);
    EXPECT_THAT(o.lines,
                ::testing::Contains("Starting download stream for mod 1, expected size: 0"));

    auto percents = event_percents(o);
    // The estimate only grows as bytes arrive, so the events never go back.
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    // A chunk is at most one stream block of a body of unknown length (512 KiB, five steps
    // of the estimate); how full the first one is depends on how far the network got ahead.
    EXPECT_LE(percents.front(), 5u);
    // The cap must hold even though more bytes keep arriving after the 99th step.
    EXPECT_EQ(percents.back(), 99u);

    auto lines = progress_lines(o);
    ASSERT_FALSE(lines.empty());
    for (auto [bytes, percent] : lines) {
        // A total of 0 makes download_percent use the estimate, and each printed percent must
        // match it for the bytes on that line.
        EXPECT_EQ(percent, download_percent(bytes, 0)) << bytes;
        // 1 to 9 (and 11 to 19, ...) print only on a whole MiB.
        if (percent % 10 != 0) {
            EXPECT_EQ(bytes % kMiB, 0u) << bytes;
        }
    }
    // Every chunk whose percent is a multiple of ten prints, so those lines and those
    // events match one for one. (How many chunks each step gets depends on how the
    // client groups the arrived bytes.)
    for (std::uint32_t p = 0; p <= 90; p += 10) {
        auto events = std::count(percents.begin(), percents.end(), p);
        auto printed =
            std::count_if(lines.begin(), lines.end(), [&](auto& l) { return l.second == p; });
        EXPECT_EQ(events, printed) << p;
    }
    // More than 20 distinct percents show that the small chunks let the test observe the steps
    // rather than jump over them.
    EXPECT_GT(std::set<std::uint32_t>(percents.begin(), percents.end()).size(), 20u);
}

// No chunk ever arrives, so neither an event nor a progress line appears, yet the file and its row
// are still recorded.
TEST_F(Download, EmptyBodyMakesAnEmptyFileAndARowWithoutProgress) {
    // The information reply names a size, but the declared 0 wins.
    file_rule({{"file_size", 0}});
    Outcome o = download(settings_, kMod);
    ASSERT_TRUE(o.result) << o.result.error();
    EXPECT_EQ(fs::file_size(*o.result), 0u);
    EXPECT_TRUE(o.events.empty());
    EXPECT_TRUE(o.lines_starting("Downloaded: ").empty());
    EXPECT_THAT(o.lines,
                ::testing::Contains("Starting download stream for mod 1, expected size: 0"));
    EXPECT_THAT(o.lines, ::testing::Contains("Download completed: 0 bytes"));
    EXPECT_EQ(rows().size(), 1u);
}

// The folder name contains a space, and a second category has a folder too, so the test also
// checks that another category's setting is not picked up.
TEST_F(Download, CategoryFolderOnlyForTheExactName) {
    const fs::path chosen = home_.home() / "games" / "ets2 mods";
    ASSERT_TRUE(run_command(db::store_category_setting(kCategory, chosen.string())));
    ASSERT_TRUE(run_command(db::store_category_setting("Other", (home_.home() / "x").string())));
    file_rule({{"file_size", 100}});

    Outcome exact = download(settings_, kMod, kCategory);
    ASSERT_TRUE(exact.result) << exact.result.error();
    EXPECT_EQ(*exact.result, (chosen / kSlugFile).string());
    EXPECT_TRUE(fs::exists(chosen / kSlugFile));

    // A different spelling of the category name counts as having no setting, so the file goes to
    // the default folder.
    Outcome other_case = download(settings_, kMod, "euro truck simulator 2");
    ASSERT_TRUE(other_case.result) << other_case.result.error();
    EXPECT_EQ(*other_case.result, (default_folder() / kSlugFile).string());
}

TEST_F(Download, SecondDownloadReplacesFileAndRow) {
    // The first rule answers only once, so the second download gets the 3000-byte body.
    file_rule({{"file_size", 7000}, {"times", 1}});
    Outcome first = download(settings_, kMod);
    ASSERT_TRUE(first.result) << first.result.error();
    auto before = rows();

    file_rule({{"file_size", 3000}});
    Outcome second = download(settings_, kMod);
    ASSERT_TRUE(second.result) << second.result.error();
    EXPECT_EQ(*second.result, *first.result);
    EXPECT_EQ(fs::file_size(*second.result), 3000u);
    EXPECT_THAT(names_in(default_folder()), ElementsAre(kSlugFile));
    auto after = rows();
    ASSERT_EQ(after.size(), 1u);
    // A new row id shows that the earlier row is replaced, not updated in place.
    EXPECT_NE(after[0].id, before.at(0).id);
}

TEST_F(Download, TwoAtOnceToOnePathLeaveOneWholeFile) {
    // Each writes a hidden file of its own; the one that finishes last replaces the
    // other's, and the file is never a mix of both.
    file_rule({{"file_size", 300000}, {"chunk_size", 16384}, {"chunk_delay_ms", 5}, {"times", 1}});
    file_rule({{"file_size", 200000}, {"chunk_size", 16384}, {"chunk_delay_ms", 5}});
    // Each download runs on its own thread through run_command, so both streams overlap in time.
    auto run = [this](std::uint32_t id) {
        return std::async(std::launch::async, [this, id] {
            return run_command(
                cmd::download_mod(settings_,
                                  {.mod_id = id,
                                   .api_key = corvane::test::CatalogueServer::api_key(),
                                   .mod_name = "n",
                                   .mod_description = "d",
                                   .mod_author = "a",
                                   .mod_category = kCategory,
                                   .mod_category_color = "c",
                                   .mod_category_icon = "i"},
                                  fw::AppHandle{}));
        });
    };
    ::testing::internal::CaptureStdout();
    auto a = run(kMod);
    auto b = run(kMod);
    auto ra = a.get();
    auto rb = b.get();
    (void)::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ra) << ra.error();
    ASSERT_TRUE(rb) << rb.error();
    EXPECT_EQ(*ra, *rb);
    auto size = fs::file_size(*ra);
    // Either whole body is accepted, since which download finishes last depends on timing.
    EXPECT_TRUE(size == 300000 || size == 200000) << size;
    EXPECT_THAT(names_in(default_folder()), ElementsAre(kSlugFile));
    EXPECT_EQ(rows().size(), 1u);
}

// A name the file system refuses is found before the body is fetched: the command fails
// with the file system's text, after the first four lines and before any progress.
TEST_F(Download, ANameTheFileSystemRefusesFailsBeforeTheStream) {
    // 300 characters is longer than the 255-byte name limit common to Linux file systems.
    const std::string long_name(300, 'n');
    file_rule(
        {{"file_size", 400000}, {"content_disposition", "attachment; filename=" + long_name}});
    Outcome o = download(settings_, kMod);
    ASSERT_FALSE(o.result);
    EXPECT_EQ(o.result.error(), "File name too long");
    ASSERT_EQ(o.lines.size(), 4u) << ::testing::PrintToString(o.lines);
    EXPECT_THAT(o.lines[0], StartsWith("Download URL: "));
    EXPECT_THAT(o.lines[3], StartsWith("Response headers: "));
    EXPECT_TRUE(o.events.empty());
    // The mod folder is created before the name is refused, and nothing is left inside it.
    EXPECT_TRUE(names_in(default_folder()).empty()) << "the folder stays, empty";
    EXPECT_TRUE(rows().empty());
}

// Leftovers of this target that nobody holds go; a part file another download holds
// (here: an open file with its lock, as another process would have) and the leftovers of
// other names stay.
TEST_F(Download, RemovesOnlyItsOwnLeftoversThatNobodyHolds) {
    const fs::path folder = default_folder();
    fs::create_directories(folder);
    // Each leftover copies the download's hidden layout: a folder named dot, file name, part
    // marker and suffix, holding a file with the target's name.
    auto leftover = [&](const std::string& name, const char* suffix) {
        fs::path dir = folder / ("." + name + ".corvane-part-" + suffix);
        fs::create_directories(dir);
        std::ofstream(dir / name) << "half";
        return dir;
    };
    const fs::path stale = leftover(kSlugFile, "0badf00d");
    const fs::path held = leftover(kSlugFile, "0000beef");
    // This part folder holds no file, so it can be removed without checking a lock.
    const fs::path empty = folder / ("." + std::string(kSlugFile) + ".corvane-part-00000001");
    fs::create_directories(empty);
    const fs::path other = leftover("other.scs", "12345678");
    // A link in the shape of a part folder leads elsewhere; what it leads to is not ours.
    const fs::path elsewhere = home_.home() / "elsewhere";
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / kSlugFile) << "not a leftover";
    const fs::path link = folder / ("." + std::string(kSlugFile) + ".corvane-part-1111aaaa");
    fs::create_directory_symlink(elsewhere, link);
    // An exclusive flock on the file inside the part folder stands for a download still running in
    // another process.
    int fd = ::open((held / kSlugFile).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);

    file_rule({{"file_size", 5000}});
    Outcome o = download(settings_, kMod);
    ::close(fd);
    ASSERT_TRUE(o.result) << o.result.error();
    EXPECT_EQ(fs::file_size(*o.result), 5000u);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(empty));
    EXPECT_TRUE(fs::exists(held / kSlugFile));
    EXPECT_TRUE(fs::exists(other / "other.scs"));
    EXPECT_TRUE(fs::exists(elsewhere / kSlugFile));
    // What stays is the held part, the link, the other name's part and the new file; the link is
    // left and the file it points to is untouched.
    EXPECT_THAT(names_in(folder), ElementsAre(held.filename().string(), link.filename().string(),
                                              other.filename().string(), kSlugFile));
}

TEST_F(Download, StatusErrorsOfBothRequests) {
    // Information request: the body is not read, nothing is printed.
    Outcome unknown = download(settings_, 9999);
    ASSERT_FALSE(unknown.result);
    EXPECT_EQ(unknown.result.error(), "Failed to get download info: 404 Not Found");
    EXPECT_TRUE(unknown.lines.empty());

    struct Case {
        int status;
        const char* body;
        const char* error;
    };
    const Case cases[] = {
        {500, "boom", "Download failed: 500 Internal Server Error - boom"},
        {503, "", "Download failed: 503 Service Unavailable - "},
        {299, "", nullptr},  // in range: a success
        {300, "moved", "Download failed: 300 Multiple Choices - moved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        cat().reset();
        file_rule({{"status", c.status}, {"body", c.body}});
        Outcome o = download(settings_, kMod);
        if (!c.error) {
            EXPECT_TRUE(o.result) << o.result.error();
            // The mods folder is removed after the successful 299 case, so the next case's check
            // that no folder exists still holds.
            fs::remove_all(home_.data_dir() / "mods");
            continue;
        }
        ASSERT_FALSE(o.result);
        EXPECT_EQ(o.result.error(), c.error);
        // A refused reply still prints the two information lines and its status and headers, but
        // no stream lines.
        ASSERT_EQ(o.lines.size(), 4u) << ::testing::PrintToString(o.lines);
        EXPECT_THAT(o.lines[2], StartsWith("Response status: " + std::to_string(c.status)));
        EXPECT_THAT(o.lines[3], StartsWith("Response headers: {"));
        EXPECT_FALSE(fs::exists(default_folder())) << "nothing is created for a failed reply";
    }
}

TEST_F(Download, AddressThatLeavesTheCatalogueIsRefused) {
    const std::string port = std::to_string(cat().port());
    // Appended to the catalogue's base URL, each value would change where the request goes: "@"
    // turns the base into user info for another host, ":1" sets another port, and ".localhost"
    // makes the host name longer.
    for (std::string url : std::vector<std::string>{"@127.0.0.2:" + port + "/api/download.php?id=1",
                                                    ":1/api/download.php?id=1", ".localhost/x"}) {
        SCOPED_TRACE(url);
        cat().reset();
        info_rule({{"download_url", url}});
        Outcome o = download(settings_, kMod);
        ASSERT_FALSE(o.result);
        // The error quotes the joined address, which is the base URL followed by the value given.
        EXPECT_THAT(o.result.error(), HasSubstr(cat().base_url() + url));
        EXPECT_EQ(o.lines.size(), 2u);  // the two information lines only
        EXPECT_EQ(targets(), std::vector<std::string>{"/api/v1/mods/1/download"});
        EXPECT_FALSE(fs::exists(home_.data_dir() / "mods"));
    }
}

TEST_F(Download, ConnectionDroppedMidBodyLeavesTheEarlierDownload) {
    file_rule({{"file_size", 4000}, {"times", 1}});
    Outcome good = download(settings_, kMod);
    ASSERT_TRUE(good.result) << good.result.error();
    Snapshot before = snapshot(*good.result);

    file_rule({{"file_size", 300000}, {"truncate_after", 100000}});
    Outcome o = download(settings_, kMod);
    ASSERT_FALSE(o.result);
    EXPECT_THAT(o.result.error(), StartsWith("Download stream error: "));
    // The cause after the prefix must appear both in the error and in a printed stream error line.
    const std::string cause = o.result.error().substr(std::strlen("Download stream error: "));
    EXPECT_FALSE(cause.empty());
    EXPECT_THAT(o.lines, ::testing::Contains("Stream error: " + cause));
    // A body that stops part way must never print the completion line.
    EXPECT_TRUE(o.lines_starting("Download completed").empty());
    expect_unchanged(before);
}

TEST(DownloadWithoutDatabase, WholeFileThenDatabaseNotInitialized) {
    cat().reset();
    TempHome home(false);  // the slot stays empty
    // There is no times limit here, because only one download is made.
    cat().add_rule({{"path", "/api/download.php"}, {"file_size", 20000}});
    Outcome o = download(download_settings(home), kMod);
    ASSERT_FALSE(o.result);
    EXPECT_EQ(o.result.error(), "Database not initialized");
    const fs::path file = home.data_dir() / "mods" / "1" / kSlugFile;
    // The file is saved whole and the folder holds no part file even though no row can be written,
    // so the file is finished before the database is used.
    EXPECT_EQ(fs::file_size(file), 20000u);
    EXPECT_THAT(names_in(file.parent_path()), ElementsAre(kSlugFile));
    ASSERT_FALSE(o.lines.empty());
    // The last printed line is the completion of the stream, so the database failure adds no line
    // of its own.
    EXPECT_EQ(o.lines.back(), "Download completed: 20000 bytes");
}

}  // namespace
}  // namespace corvane::test
