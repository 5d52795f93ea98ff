/*
 * Checks the rules that turn a catalogue's download reply and response headers into a request URL,
 * a saved file name and progress output. Each rule is a free function called directly, with no
 * server or files involved. Most tests are tables of inputs and expected results, run under
 * SCOPED_TRACE so that a failure names the input that caused it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "commands/download_rules.hpp"

namespace corvane::cmd {
namespace {

// A field of the wrong type, a length that is not a whole number fitting in 64 bits, or a reply
// that is not an object still reads successfully. In those cases the field keeps its default: the
// URL /api/download.php and the length 0. An empty string is still a string, so it is kept as the
// URL.
TEST(DownloadInfo, TakesOnlyValuesOfTheExpectedType) {
    struct Case {
        const char* reply;
        std::string url;
        std::uint64_t length;
    };
    // A repeated key follows its last occurrence even when that one has the wrong type. So a valid
    // /a followed by 7 falls back to the default instead of keeping /a. A length must be a plain
    // non-negative integer up to 18446744073709551615. The values 12.5, 1e3, -0 and one past that
    // maximum all give 0.
    const Case cases[] = {
        {R"({})", "/api/download.php", 0},
        {R"({"download_url":"","content_length":7})", "", 7},
        {R"({"download_url":42})", "/api/download.php", 0},
        {R"({"download_url":null,"content_length":null})", "/api/download.php", 0},
        {R"({"download_url":"/f?id=1","content_length":12.5})", "/f?id=1", 0},
        {R"({"content_length":-5})", "/api/download.php", 0},
        {R"({"content_length":"123"})", "/api/download.php", 0},
        {R"({"content_length":1e3})", "/api/download.php", 0},
        {R"({"content_length":18446744073709551615})", "/api/download.php",
         18446744073709551615ull},
        {R"({"content_length":18446744073709551616})", "/api/download.php", 0},
        {R"({"content_length":0,"other":true})", "/api/download.php", 0},
        {R"(["download_url","/x"])", "/api/download.php", 0},
        {R"("/x")", "/api/download.php", 0},
        {R"(5)", "/api/download.php", 0},
        // Of a key given twice the last value counts, as in a parsed object.
        {R"({"download_url":"/a","download_url":"/b"})", "/b", 0},
        {R"({"download_url":"/a","download_url":7})", "/api/download.php", 0},
        {R"({"content_length":5,"content_length":"5"})", "/api/download.php", 0},
        {R"({"content_length":-0})", "/api/download.php", 0},
        // Only the top-level object's keys count; values inside others are passed over.
        {R"({"x":{"download_url":"/n","content_length":9},"download_url":"/t"})", "/t", 0},
        {R"({"download_url":{"download_url":"/n"},"content_length":[3]})", "/api/download.php", 0},
        {R"([{"download_url":"/n"}])", "/api/download.php", 0},
        {" \n {\"content_length\" : 12 } ", "/api/download.php", 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        auto info = download_info_from_body(c.reply);
        // ASSERT stops a failed read before its fields are compared and prints the read's error
        // text.
        ASSERT_TRUE(info) << info.error();
        EXPECT_EQ(info->download_url, c.url);
        EXPECT_EQ(info->content_length, c.length);
    }
}

// The reply is read under the rule of every JSON body, with its error texts.
TEST(DownloadInfo, ABodyThatIsNotOneValueIsRefusedWithThePosition) {
    // Each error names the column of the character where reading stopped. For "{} {}" that is the
    // second object at column 4. The 128th opening bracket already exceeds the nesting allowance,
    // and a leading byte order mark is refused as an invalid literal at column 1.
    const std::pair<std::string, std::string> cases[] = {
        {"<html>",
         "syntax error while parsing value - invalid literal; last read: '<' at line 1 "
         "column 1"},
        {"{} {}", "trailing characters at line 1 column 4"},
        {std::string(128, '[') + std::string(128, ']'),
         "recursion limit exceeded at line 1 column 128"},
        {"\xEF\xBB\xBF{}",
         "syntax error while parsing value - invalid literal; last read: '\xEF' at line 1 "
         "column 1"},
    };
    for (const auto& [body, error] : cases) {
        // The trace shows only the first 20 characters, which keeps the 256-bracket body short in
        // the failure output.
        SCOPED_TRACE(body.substr(0, 20));
        auto info = download_info_from_body(body);
        ASSERT_FALSE(info);
        EXPECT_EQ(info.error(), error);
    }
}

TEST(FileName, FollowsTheHeaderRules) {
    struct Case {
        std::optional<std::string> header;
        std::string name;
    };
    // An unquoted value runs to the end of the header, spaces and semicolons included, but stops
    // before a later filename=. That explains "first.scs; " here, and the empty and therefore
    // refused value in filename=filename=x.scs. A quoted value ends at a closing quote followed by
    // a semicolon, so quotes and semicolons inside it are kept.
    const Case cases[] = {
        {"attachment; filename=pack.scs", "pack.scs"},
        {"attachment; filename=\"pack.scs\"", "pack.scs"},
        {std::nullopt, "mod.scs"},
        {"attachment", "mod.scs"},
        {"attachment; FILENAME=pack.scs", "mod.scs"},
        {"attachment; filename=p\xc3\xa4"
         "ck.scs",
         "mod.scs"},
        {"attachment; filename=pack\x7f.scs", "mod.scs"},
        {"attachment;\tfilename=pack.scs", "pack.scs"},
        {"attachment; filename=", "mod.scs"},
        {"attachment; filename=\"\"", "mod.scs"},
        {"attachment; filename=..", "mod.scs"},
        {"attachment; filename=.", "mod.scs"},
        {"attachment; filename=\"..\"", "mod.scs"},
        {"attachment; filename=../../x.scs", "x.scs"},
        {"attachment; filename=C:\\x\\y.scs", "y.scs"},
        {"attachment; filename=dir/", "mod.scs"},
        // A quoted name ends at its closing quote when further parameters follow.
        {"attachment; filename=\"a.scs\"; size=10", "a.scs"},
        {"attachment; filename=\"a.scs\" ;size=10", "a.scs"},
        {"attachment; filename=\"a.scs\"; filename*=UTF-8''b.scs", "a.scs"},
        {"attachment; filename=\"a;b.scs\"", "a;b.scs"},
        {"attachment; filename=\"a\"b.scs\"; size=1", "a\"b.scs"},
        {"attachment; filename=a.scs; size=10", "a.scs; size=10"},
        {"attachment; filename=\"\"\"a\"b.scs\"\"", "a\"b.scs"},
        {"attachment; filename=first.scs; filename=second.scs", "first.scs; "},
        {"filename=filename=x.scs", "mod.scs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header.value_or("<none>"));
        EXPECT_EQ(file_name_from(c.header), c.name);
    }
}

// The quotient is taken before it is scaled to a percent, so rounding in it can cost a point: 29
// of 100 gives 28, not 29. With a known size the result is not held at 100.
TEST(Percent, DividesFirstAndIsNotCappedWithAKnownSize) {
    EXPECT_EQ(download_percent(29, 100), 28u);
    EXPECT_EQ(download_percent(150, 100), 150u);
    EXPECT_EQ(download_percent(100, 100), 100u);
    EXPECT_EQ(download_percent(1, 3), 33u);
    EXPECT_EQ(download_percent(0, 1), 0u);
    // Clamped to the 32-bit range, not wrapped.
    EXPECT_EQ(download_percent(UINT64_MAX, 1), 4294967295u);
}

// With no size known, each full 104857 bytes adds one percent. The estimate stops at 99: both 99
// times 104857 bytes and UINT64_MAX give 99.
TEST(Percent, EstimatesUpTo99WithoutASize) {
    EXPECT_EQ(download_percent(0, 0), 0u);
    EXPECT_EQ(download_percent(104856, 0), 0u);
    EXPECT_EQ(download_percent(104857, 0), 1u);
    EXPECT_EQ(download_percent(2 * 104857 - 1, 0), 1u);
    EXPECT_EQ(download_percent(2 * 104857, 0), 2u);
    EXPECT_EQ(download_percent(99 * 104857 - 1, 0), 98u);
    EXPECT_EQ(download_percent(99 * 104857, 0), 99u);
    EXPECT_EQ(download_percent(UINT64_MAX, 0), 99u);
}

// A line is due when the byte count is a whole number of MiB, or when the percent is a multiple of
// ten. Percents 0 and 150 count as multiples, while 99 does not.
TEST(ProgressLine, AtEveryMiBAndEveryTenPercent) {
    EXPECT_TRUE(reports_progress_line(16384, 0));
    EXPECT_FALSE(reports_progress_line(16384, 1));
    EXPECT_TRUE(reports_progress_line(1048576, 1));
    EXPECT_TRUE(reports_progress_line(3 * 1048576, 7));
    EXPECT_FALSE(reports_progress_line(3 * 1048576 + 1, 7));
    EXPECT_TRUE(reports_progress_line(5, 10));
    EXPECT_TRUE(reports_progress_line(5, 150));
    EXPECT_FALSE(reports_progress_line(5, 99));
}

// Every pair is written in the given order, so a repeated name such as set-cookie appears once per
// value instead of being merged. No pairs give {}.
TEST(HeadersLine, QuotesEveryPairInOrder) {
    EXPECT_EQ(headers_line({}), "{}");
    EXPECT_EQ(headers_line({{"content-type", "application/octet-stream"},
                            {"set-cookie", "a=1"},
                            {"set-cookie", "b=2"}}),
              R"({"content-type": "application/octet-stream", "set-cookie": "a=1", )"
              R"("set-cookie": "b=2"})");
    // Quotes, backslashes, tabs, CR and LF are escaped the way JSON escapes them. The two bytes
    // above 0x7f come out as backslash-x hex escapes rather than raw bytes.
    EXPECT_EQ(headers_line({{"x", "say \"hi\"\\\t\xc3\xa4\r\n"}}),
              R"({"x": "say \"hi\"\\\t\xc3\xa4\r\n"})");
}

// The reply's URL is appended to the base as text, and the result is kept only if it still points
// at the base's host and port. An empty URL or one starting with ? gains a / first, and a leading
// // stays part of the path.
TEST(FileRequestUrl, StaysOnTheCatalogue) {
    const std::string base = "https://127.0.0.1:8443";
    struct Case {
        const char* download_url;
        const char* url;  // nullptr: refused
    };
    const Case cases[] = {
        {"/api/download.php", "https://127.0.0.1:8443/api/download.php"},
        {"/api/download.php?id=7", "https://127.0.0.1:8443/api/download.php?id=7"},
        {"", "https://127.0.0.1:8443/"},
        {"/", "https://127.0.0.1:8443/"},
        {"?id=7", "https://127.0.0.1:8443/?id=7"},
        {"//other.host/x", "https://127.0.0.1:8443//other.host/x"},
        {"@other.host/x", nullptr},
        {":9443/x", nullptr},
        {"0/x", nullptr},
        {".evil.test/x", nullptr},
        {"\\@other.host/x", nullptr},
        {" /x", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.download_url);
        // For refused cases the check runs on the joined text. Appending @other.host or .evil.test
        // would change the host, and :9443 or a leading 0 would change the port. The error quotes
        // the joined text, as the next branch checks.
        auto got = file_request_url(base, c.download_url);
        if (c.url) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(*got, c.url);
        } else {
            ASSERT_FALSE(got) << *got;
            EXPECT_NE(got.error().find(base + c.download_url), std::string::npos) << got.error();
        }
    }
}

// Without a port in the base, an appended :443 is refused even though it names the default port of
// https. A leading dot that would lengthen the host name is refused too.
TEST(FileRequestUrl, DefaultPortIsTheSameOrigin) {
    auto got = file_request_url("https://cat.example", "/f");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "https://cat.example/f");
    EXPECT_FALSE(file_request_url("https://cat.example", ":443@evil.example/f"));
    EXPECT_FALSE(file_request_url("https://cat.example", ".evil.example/f"));
}

}  // namespace
}  // namespace corvane::cmd
