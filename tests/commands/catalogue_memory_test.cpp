// What a catalogue read holds while it answers: about its body, whatever the shape of
// the value in it, since the value is passed on as text and never built as a tree (which
// took 8 to 19 times its text). The peak resident size of this process is measured around
// one read, so the program runs nothing else at the same time.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <fstream>
#include <future>
#include <string>

#include "commands/catalogue.hpp"
#include "framework/runtime.hpp"
#include "support/catalogue_fixture.hpp"
#include "support/peak_memory.hpp"
#include "support/settings.hpp"

namespace corvane::cmd {
namespace {

using corvane::test::CatalogueEnvironment;

[[maybe_unused]] auto* const catalogue_env =
    ::testing::AddGlobalTestEnvironment(new CatalogueEnvironment);

using corvane::test::reset_peak;
using corvane::test::status_kib;

// The reply's text as the page would get it, or the error.
std::string read_mods(const Settings& settings) {
    std::promise<std::string> answer;
    auto got = answer.get_future();
    asio::co_spawn(
        fw::command_runtime(),
        [&answer, &settings]() -> asio::awaitable<void> {
            auto r = co_await get_mods(settings, 1, 20, std::nullopt);
            answer.set_value(r ? std::move(r->text) : "error: " + r.error());
        },
        asio::detached);
    return got.get();
}

std::string repeated(std::string_view unit, std::size_t size) {
    std::string body = "[";
    while (body.size() + unit.size() + 2 <= size)
        body.append(body.size() > 1 ? "," : "").append(unit);
    body.push_back(']');
    return body;
}

TEST(CatalogueMemory, AReplyCostsAboutItsBodyWhateverItsShape) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer's shadow memory and its quarantine of freed blocks are in the resident
    // figures, so they say nothing about what the read itself holds.
    GTEST_SKIP() << "memory figures are not the app's under a sanitizer";
#endif
    constexpr std::size_t MiB = 1 << 20;
    struct Case {
        const char* name;
        std::string body;
        bool chunked;
        std::string text;  // what the page gets, when not the body itself
        double most;       // peak extra resident memory, in bodies
    };
    const std::string blanks(16 * MiB, ' ');
    std::vector<Case> cases;
    // The JSON parser keeps what it reads between two scalars (here: all of it) for its
    // error texts, and a body of unknown length grows by doubling; a tree took 19 times.
    cases.push_back({"[{},{},...]", repeated("{}", 8 * MiB), false, "", 4.0});
    cases.push_back({"[[],[],...]", repeated("[]", 8 * MiB), false, "", 4.0});
    cases.push_back({"[0,0,...], chunked", repeated("0", 8 * MiB), true, "", 3.0});
    cases.push_back({"blanks around {\"data\":[]}", blanks + "{\"data\":[]}" + blanks, false,
                     "{\"data\":[]}", 1.5});
    const Settings settings = test::settings_from(CatalogueEnvironment::server().variables());
    // The runtime's threads and the client's first TLS set-up, outside the figures.
    CatalogueEnvironment::server().add_rule({{"path", "/api/v1/mods"}, {"body", "[]"}});
    ASSERT_EQ(read_mods(settings), "[]");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CatalogueEnvironment::server().reset();
        CatalogueEnvironment::server().add_rule(
            {{"path", "/api/v1/mods"}, {"body", c.body}, {"no_length", c.chunked}});
        reset_peak();  // the peak starts again from here
        const long base = status_kib("VmRSS:");
        const std::string text = read_mods(settings);
        const double bodies = double(status_kib("VmHWM:") - base) * 1024 / double(c.body.size());
        EXPECT_EQ(text.size(), c.text.empty() ? c.body.size() : c.text.size());
        if (!c.text.empty()) {
            EXPECT_EQ(text, c.text);
        }
        EXPECT_LT(bodies, c.most);
        std::printf("%s: peak extra resident %.2fx the body\n", c.name, bodies);
    }
}

}  // namespace
}  // namespace corvane::cmd
