// The two bodies a download reads whole, the information reply and the error page of a
// failed file request, are bounded by the catalogue's body limit; the file itself is
// streamed and is not. The downloads here have a limit of 1,000,000 bytes, and a time
// limit of 20 seconds so that a body that is never refused ends in time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "download_support.hpp"

namespace corvane::test {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using Json = nlohmann::json;

auto* const catalogue_env =
    ::testing::AddGlobalTestEnvironment(new corvane::test::CatalogueEnvironment);

const std::string kInfoPath = "/api/v1/mods/1/download";

// An information reply of exactly `size` bytes that points at the stand-in's file.
std::string info_of_size(std::size_t size) {
    std::string head = R"({"download_url":"/api/download.php?id=1","pad":")";
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
}

std::string limit_text(const std::string& path) {
    return "error reading response body for url (" + cat().base_url() + path +
           "): the body is larger than the limit of 1000000 bytes";
}

class DownloadBodyLimit : public ::testing::Test {
  protected:
    void SetUp() override { cat().reset(); }
    std::vector<std::string> targets() { return cat().targets(); }

    TempHome home_;
    const cmd::Settings settings_ =
        download_settings(home_, {{"CORVANE_CATALOGUE_BODY_LIMIT_BYTES", "1000000"},
                                  {"CORVANE_DOWNLOAD_TIMEOUT_SECONDS", "20"}});
};

TEST_F(DownloadBodyLimit, AnInformationReplyPastTheLimitFailsWithTheLimitsText) {
    struct Case {
        const char* name;
        Json rule;
    };
    const Case cases[] = {
        {"declared", {{"body", info_of_size(1000001)}}},
        {"chunked", {{"body", info_of_size(1000001)}, {"no_length", true}}},
        // Refused at the head: the reply would never reach the length it declares.
        {"declared 8 GB", {{"body", info_of_size(100)}, {"declared_length", 8000000000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cat().reset();
        Json rule = c.rule;
        rule["path"] = kInfoPath;
        cat().add_rule(rule);
        Outcome o = download(settings_, kMod);
        ASSERT_FALSE(o.result);
        EXPECT_EQ(o.result.error(), limit_text(kInfoPath));
        EXPECT_TRUE(o.lines.empty()) << ::testing::PrintToString(o.lines);
        EXPECT_THAT(targets(), ElementsAre(kInfoPath));
    }
    // A reply of exactly the limit is read.
    cat().reset();
    cat().add_rule({{"path", kInfoPath}, {"body", info_of_size(1000000)}});
    Outcome o = download(settings_, kMod);
    EXPECT_TRUE(o.result) << o.result.error();
}

TEST_F(DownloadBodyLimit, AnErrorPagePastTheLimitIsABodyThatCannotBeRead) {
    const std::string page(1000000, 'e');
    struct Case {
        const char* name;
        Json rule;
        std::string error;
    };
    const std::string failed = "Download failed: 500 Internal Server Error - ";
    const Case cases[] = {
        {"declared", {{"body", page + "e"}}, failed + "Unknown error"},
        {"chunked", {{"body", page + "e"}, {"no_length", true}}, failed + "Unknown error"},
        {"declared 8 GB",
         {{"body", "short"}, {"declared_length", 8000000000}},
         failed + "Unknown error"},
        {"exactly the limit", {{"body", page}}, failed + page},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cat().reset();
        Json rule = c.rule;
        rule["path"] = "/api/download.php";
        rule["status"] = 500;
        rule["headers"] = {{"Content-Type", "text/html"}};
        cat().add_rule(rule);
        Outcome o = download(settings_, kMod);
        ASSERT_FALSE(o.result);
        // Compared by size and start: a failure must not print a megabyte of text.
        EXPECT_EQ(o.result.error().size(), c.error.size());
        EXPECT_EQ(o.result.error().substr(0, 100), c.error.substr(0, 100));
        ASSERT_EQ(o.lines.size(), 4u) << ::testing::PrintToString(o.lines);
        EXPECT_EQ(o.lines[2], "Response status: 500 Internal Server Error");
    }
}

TEST_F(DownloadBodyLimit, TheFileItselfIsNotBounded) {
    cat().add_rule({{"path", "/api/download.php"}, {"file_size", 3000000}, {"no_length", true}});
    Outcome o = download(settings_, kMod);
    ASSERT_TRUE(o.result) << o.result.error();
    EXPECT_EQ(fs::file_size(*o.result), 3000000u);
    EXPECT_THAT(o.lines.back(), StartsWith("Download complete: Mod 1"));
}

}  // namespace
}  // namespace corvane::test
