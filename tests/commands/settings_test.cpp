// The settings read from an environment: which catalogue addresses are taken, and the
// request limits at both ends of their range.
#include "commands/settings.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support/variables.hpp"

namespace corvane::cmd {
namespace {

using test::Variables;

TEST(CatalogueAddress, PlainHttpOnlyOnALoopbackHost) {
    struct Case {
        std::string url;
        bool accepted;
    };
    std::vector<Case> cases = {
        {"https://catalogue.example", true},
        {"https://127.evil.example", true},
        {"http://127.0.0.1:8080", true},
        {"http://127.3.2.1", true},
        {"http://[::1]:1", true},
        {"http://LOCALHOST", true},
        {"http://localhost:9000", true},
        // A DNS name that merely begins like a loopback address.
        {"http://127.evil.example", false},
        {"http://127.0.0.1.nip.example", false},
        {"http://catalogue.example", false},
        {"http://[::2]", false},
        {"https://catalogue.example/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Status st = check_base_url(c.url);
        EXPECT_EQ(bool(st), c.accepted) << (st ? "" : st.error());
    }
    EXPECT_EQ(check_base_url("http://127.evil.example").error(),
              "catalogue address must use https unless it is on a loopback host: "
              "http://127.evil.example");
}

// A limit past the end of the steady clock would wrap to a negative one and fail every
// request at once: it is taken as the longest the clock holds. 0 and negative texts are
// refused with the variable's name.
TEST(RequestLimits, FromTheSmallestToBeyondTheClock) {
    using std::chrono::seconds;
    const seconds longest = kLongestLimit;
    ASSERT_EQ(longest.count(), 9223372036);
    struct Case {
        const char* text;
        std::optional<seconds> taken;  // nullopt: refused
    };
    const std::vector<Case> cases = {
        {"1", seconds(1)},
        {"300", seconds(300)},
        {"9223372036", longest},
        {"9223372037", longest},
        {"9223372036854775807", longest},
        {"9223372036854775808", longest},
        {"18446744073709551615", longest},
        {"18446744073709551616", longest},
        {"99999999999999999999999999999999", longest},
        {"0", std::nullopt},
        {"-1", std::nullopt},
        {" -1", std::nullopt},
        {"-9223372036854775808", std::nullopt},
        {"2s", std::nullopt},
    };
    struct Variable {
        const char* name;
        seconds Settings::*limit;
        seconds fallback;
    };
    const std::vector<Variable> variables = {
        {"CORVANE_DOWNLOAD_TIMEOUT_SECONDS", &Settings::download_timeout, seconds(300)},
        {"CORVANE_STALL_TIMEOUT_SECONDS", &Settings::stall_timeout, seconds(60)},
    };
    for (const Variable& v : variables) {
        SCOPED_TRACE(v.name);
        {
            const Variables unset;
            auto s = read_settings(unset.lookup());
            ASSERT_TRUE(s) << s.error();
            EXPECT_EQ((*s).*v.limit, v.fallback);
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text);
            const Variables set{{v.name, c.text}};
            auto s = read_settings(set.lookup());
            if (!c.taken) {
                ASSERT_FALSE(s);
                EXPECT_EQ(s.error(), std::string(v.name) + " must be > 0");
                continue;
            }
            ASSERT_TRUE(s) << s.error();
            EXPECT_EQ((*s).*v.limit, *c.taken);
            // Every later form of the limit holds it: the client's milliseconds and the
            // clock's own unit.
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>((*s).*v.limit);
            EXPECT_GT(ms.count(), 0);
            EXPECT_GT(std::chrono::duration_cast<std::chrono::steady_clock::duration>(ms).count(),
                      0);
        }
    }
}

// The body limit: a count beyond 64 bits is the largest they hold; 0 and negative texts
// (strtoull would turn " -1" into 2^64 - 1) are refused with the variable's name.
TEST(BodyLimit, FromTheSmallestToBeyondSixtyFourBits) {
    const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* text;
        std::optional<std::uint64_t> taken;  // nullopt: refused
    };
    const std::vector<Case> cases = {
        {"1", 1},
        {"67108864", 67108864},
        {"18446744073709551615", most},
        {"18446744073709551616", most},
        {"99999999999999999999999999999999", most},
        {"0", std::nullopt},
        {"-1", std::nullopt},
        {" -1", std::nullopt},
        {" ", std::nullopt},
        {"64MiB", std::nullopt},
    };
    const char* name = "CORVANE_CATALOGUE_BODY_LIMIT_BYTES";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Variables set{{name, c.text}};
        auto s = read_settings(set.lookup());
        if (!c.taken) {
            ASSERT_FALSE(s);
            EXPECT_EQ(s.error(), std::string(name) + " must be > 0");
            continue;
        }
        ASSERT_TRUE(s) << s.error();
        EXPECT_EQ(s->catalogue_body_limit, *c.taken);
    }
}

}  // namespace
}  // namespace corvane::cmd
