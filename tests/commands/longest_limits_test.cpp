// The request limits set far past the clock's end, as a user may write them: the reads
// and a download go on as with no limit instead of failing at once. This program sets the
// limits before the settings are read: silence 2^63 seconds, a download 9.3e9 seconds
// (the first wraps 64 bits, the second only the clock's nanoseconds).
#include <gtest/gtest.h>

#include "commands/catalogue.hpp"
#include "commands/settings.hpp"
#include "download_support.hpp"

namespace corvane::test {
namespace {

const bool long_limits = ::setenv("CORVANE_STALL_TIMEOUT_SECONDS", "9223372036854775808", 1) == 0 &&
                         ::setenv("CORVANE_DOWNLOAD_TIMEOUT_SECONDS", "9300000000", 1) == 0;

auto* const catalogue_env =
    ::testing::AddGlobalTestEnvironment(new corvane::test::CatalogueEnvironment);

TEST(LongestLimits, ReadsAndADownloadGoOn) {
    ASSERT_TRUE(long_limits);
    const auto& s = cmd::settings();
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->stall_timeout, cmd::kLongestLimit);
    EXPECT_EQ(s->download_timeout, cmd::kLongestLimit);

    // Each reply waits a little before its head, so a limit that had wrapped to nothing
    // would be seen to end it.
    cat().reset();
    for (const char* path :
         {"/api/v1/site/info", "/api/v1/mods", "/api/v1/mods/1/download", "/api/download.php"})
        cat().add_rule({{"path", path}, {"delay_ms", 300}});
    auto site = run_command(cmd::get_site_info());
    EXPECT_TRUE(site) << site.error();
    auto mods = run_command(cmd::get_mods(1, 2, std::nullopt));
    EXPECT_TRUE(mods) << mods.error();

    TempHome home;
    Outcome o = download(kMod);
    ASSERT_TRUE(o.result) << o.result.error();
    EXPECT_EQ(fs::path(*o.result).filename(), kSlugFile);
}

}  // namespace
}  // namespace corvane::test
