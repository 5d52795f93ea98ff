// What start-up takes from its environment in one reading, and how a refusal of one part
// leaves the others to be used: the database set-up still gets its data folder when the
// catalogue's settings are refused.
#include "main/app_settings.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/variables.hpp"

namespace corvane {
namespace {

using test::Variables;

TEST(AppSettings, EachPartIsReadOnItsOwn) {
    struct Case {
        const char* name;
        Variables env;
        std::optional<std::string> data_dir;  // nullopt: no home folder
        std::optional<std::string> refused;   // the commands' settings' refusal
        bool automation;
    };
    const std::vector<Case> cases = {
        {"home only", {{"HOME", "/home/h"}}, "/home/h/tavorin", std::nullopt, false},
        {"nothing set", {}, std::nullopt, std::nullopt, false},
        {"automation on",
         {{"HOME", "/h"}, {"CORVANE_AUTOMATION", "1"}},
         "/h/tavorin",
         std::nullopt,
         true},
        {"automation only as 1",
         {{"CORVANE_AUTOMATION", "true"}},
         std::nullopt,
         std::nullopt,
         false},
        {"a refused address keeps the data folder",
         {{"HOME", "/h"}, {"CORVANE_CATALOGUE_URL", "http://catalogue.example"}},
         "/h/tavorin",
         "catalogue address must use https unless it is on a loopback host: "
         "http://catalogue.example",
         false},
        {"a refused limit without a home folder",
         {{"CORVANE_DOWNLOAD_TIMEOUT_SECONDS", "0"}},
         std::nullopt,
         "CORVANE_DOWNLOAD_TIMEOUT_SECONDS must be > 0",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppSettings s = read_app_settings(c.env.lookup());
        if (c.data_dir) {
            ASSERT_TRUE(s.data_dir) << s.data_dir.error();
            EXPECT_EQ(s.data_dir->string(), *c.data_dir);
        } else {
            ASSERT_FALSE(s.data_dir);
            EXPECT_EQ(s.data_dir.error(), "Failed to get home directory");
        }
        if (c.refused) {
            ASSERT_FALSE(s.commands);
            EXPECT_EQ(s.commands.error(), *c.refused);
        } else {
            ASSERT_TRUE(s.commands) << s.commands.error();
            // The commands find the default mods folder in the same data folder.
            EXPECT_EQ(
                s.commands->data_dir ? std::optional(s.commands->data_dir->string()) : std::nullopt,
                c.data_dir);
        }
        EXPECT_EQ(s.automation, c.automation);
    }
}

}  // namespace
}  // namespace corvane
