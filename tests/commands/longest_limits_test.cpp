// The request limits set far past the clock's end, as a user may write them: the reads
// and a download go on as with no limit instead of failing at once. The settings here
// give silence 2^63 seconds, a download 9.3e9 seconds (the first wraps 64 bits, the
// second only the clock's nanoseconds).
#include <gtest/gtest.h>

#include "commands/catalogue.hpp"
#include "commands/settings.hpp"
#include "download_support.hpp"

namespace corvane::test {
namespace {

auto* const catalogue_env =
    ::testing::AddGlobalTestEnvironment(new corvane::test::CatalogueEnvironment);

TEST(LongestLimits, ReadsAndADownloadGoOn) {
    const Variables variables = cat()
                                    .variables()
                                    .set("CORVANE_STALL_TIMEOUT_SECONDS", "9223372036854775808")
                                    .set("CORVANE_DOWNLOAD_TIMEOUT_SECONDS", "9300000000");
    auto s = cmd::read_settings(variables.lookup());
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->stall_timeout, cmd::kLongestLimit);
    EXPECT_EQ(s->download_timeout, cmd::kLongestLimit);

    // Each reply waits a little before its head, so a limit that had wrapped to nothing
    // would be seen to end it.
    cat().reset();
    for (const char* path :
         {"/api/v1/site/info", "/api/v1/mods", "/api/v1/mods/1/download", "/api/download.php"})
        cat().add_rule({{"path", path}, {"delay_ms", 300}});
    auto site = run_command(cmd::get_site_info(*s));
    EXPECT_TRUE(site) << site.error();
    auto mods = run_command(cmd::get_mods(*s, 1, 2, std::nullopt));
    EXPECT_TRUE(mods) << mods.error();

    TempHome home;
    s->data_dir = home.data_dir();
    Outcome o = download(*s, kMod);
    ASSERT_TRUE(o.result) << o.result.error();
    EXPECT_EQ(fs::path(*o.result).filename(), kSlugFile);
}

}  // namespace
}  // namespace corvane::test
