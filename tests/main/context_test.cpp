// The application context start-up hands to the framework: the host the view is told to
// trust the catalogue's CA for.
#include "main/context.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

// WebKit matches the host of an IPv6 literal without its brackets, names and IPv4
// literals as written.
TEST(AppContext, TheViewTrustsTheCatalogueCaForItsHostAsWebKitComparesIt) {
    struct Case {
        const char* catalogue;
        const char* host;
    };
    const std::vector<Case> cases = {
        {"https://[::1]:8443", "::1"},
        {"https://127.0.0.1:8443", "127.0.0.1"},
        {"https://localhost:8443", "localhost"},
        {"https://catalogue.example", "catalogue.example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.catalogue);
        cmd::Settings s;
        s.catalogue_url = c.catalogue;
        s.ca_file = "/tmp/ca.pem";
        fw::AppContext ctx = make_app_context(s, false);
        ASSERT_EQ(ctx.trusted_certificates.size(), 1u);
        EXPECT_EQ(ctx.trusted_certificates[0].host, c.host);
        EXPECT_EQ(ctx.trusted_certificates[0].file, "/tmp/ca.pem");
    }
    cmd::Settings system_ca;
    system_ca.catalogue_url = "https://[::1]:8443";
    EXPECT_TRUE(make_app_context(system_ca, false).trusted_certificates.empty());
}

}  // namespace
}  // namespace corvane
