// The one URL type: what an address's origin is, and which hosts are loopback.
#include "url/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

// origin() lower-cases scheme and host and fills in the scheme's default port as text. port()
// stays nullopt when the address names none.
TEST(Url, OriginLowerCasesAndFillsTheDefaultPort) {
    auto u = Url::parse("HTTPS://Example.ORG/a?b#c");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->origin(), (Url::Origin{"https", "example.org", "443"}));
    EXPECT_EQ(u->port(), std::nullopt);
    // An IPv6 host keeps its brackets in the origin, and an explicit port is used as given.
    EXPECT_EQ(Url::parse("http://[::1]:8080/")->origin(), (Url::Origin{"http", "[::1]", "8080"}));
    // An explicit 444 and the implied 443 give different origins.
    EXPECT_NE(Url::parse("https://a.example:444/")->origin(),
              Url::parse("https://a.example/")->origin());
}

// The host a certificate is trusted for, from a base address: an IPv6 literal without
// its brackets, which only belong to the address text.
TEST(Url, HostOfABaseAddress) {
    struct Case {
        const char* address;
        const char* host;
        const char* bare;
    };
    const std::vector<Case> cases = {
        {"https://127.0.0.1:8443", "127.0.0.1", "127.0.0.1"},
        {"https://catalogue.example", "catalogue.example", "catalogue.example"},
        {"https://[::1]:8443", "[::1]", "::1"},
        {"https://[::1]", "[::1]", "::1"},
        // The form WebKit writes the address in: its zeros compressed.
        {"https://[0:0:0:0:0:0:0:1]:8443", "[::1]", "::1"},
        {"https://[2001:db8::7]:1", "[2001:db8::7]", "2001:db8::7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // any_scheme is set for these cases. host() keeps the brackets and writes the compressed
        // form; bare_host() drops the brackets.
        auto u = Url::parse(c.address, {.any_scheme = true});
        ASSERT_TRUE(u);
        EXPECT_EQ(u->host(), c.host);
        EXPECT_EQ(u->bare_host(), c.bare);
    }
    EXPECT_FALSE(Url::parse("not a url", {.any_scheme = true}));
}

// Spaces are refused by default. With encode_blanks each one becomes %20, in the path and in the
// query. The 21-byte string holds a NUL, which is refused.
TEST(Url, BlanksAreEncodedOnlyWhenAsked) {
    EXPECT_FALSE(Url::parse("https://h.example/a b"));
    auto u = Url::parse("https://h.example/a b?q=c d", {.encode_blanks = true});
    ASSERT_TRUE(u);
    EXPECT_EQ(u->normalised(), "https://h.example/a%20b?q=c%20d");
    EXPECT_FALSE(Url::parse(std::string("https://h.example/a\0b", 21)));
}

// An absolute path replaces the path and drops the base's query. A bare name replaces the last
// segment, y. A full address switches the host. A space in a target is encoded.
TEST(Url, RedirectTargetsResolveAgainstTheCurrentAddress) {
    auto base = Url::parse("https://h.example/x/y?z=1");
    ASSERT_TRUE(base);
    EXPECT_EQ(base->resolve("/other path")->normalised(), "https://h.example/other%20path");
    EXPECT_EQ(base->resolve("sibling")->normalised(), "https://h.example/x/sibling");
    EXPECT_EQ(base->resolve("http://else.example/")->origin().host, "else.example");
}

TEST(Url, LoopbackIsTheParsedHostNotATextPrefix) {
    struct Case {
        const char* address;
        bool loopback;
    };
    std::vector<Case> cases = {
        {"http://127.0.0.1:8080", true},
        {"http://127.255.0.9/", true},
        {"http://[::1]:1", true},
        {"http://LOCALHOST", true},
        {"http://localhost:9/", true},
        {"http://127.evil.example", false},
        {"http://127.0.0.1.evil.example/", false},
        {"http://128.0.0.1/", false},
        {"http://[::2]/", false},
        {"http://localhost.evil.example/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        auto u = Url::parse(c.address);
        ASSERT_TRUE(u);
        EXPECT_EQ(is_loopback_host(u->host()), c.loopback);
        // For http addresses the two checks agree. The https case below passes on its scheme
        // alone, whatever the host.
        EXPECT_EQ(is_secure_or_loopback(*u), c.loopback);
    }
    EXPECT_TRUE(is_secure_or_loopback(*Url::parse("https://127.evil.example/")));
}

}  // namespace
}  // namespace corvane
