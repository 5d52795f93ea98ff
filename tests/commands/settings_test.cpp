// The catalogue address setting: which addresses are taken.
#include "commands/settings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::cmd {
namespace {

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

}  // namespace
}  // namespace corvane::cmd
