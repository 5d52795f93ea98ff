// The four catalogue reads against replies a hostile or broken server sends: bodies too
// large to hold, bodies that are not exactly one JSON value, silence. The reads run with
// shorter limits than the app's: 2 seconds of silence, 1,000,000 bytes of body.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "commands/catalogue.hpp"
#include "framework/runtime.hpp"
#include "support/catalogue_fixture.hpp"
#include "support/mod_list.hpp"
#include "support/run.hpp"
#include "support/settings.hpp"

namespace corvane::cmd {
namespace {

using corvane::test::CatalogueEnvironment;
using namespace std::chrono_literals;

[[maybe_unused]] auto* const catalogue_env =
    ::testing::AddGlobalTestEnvironment(new CatalogueEnvironment);

corvane::test::CatalogueServer& server() {
    return CatalogueEnvironment::server();
}

std::string reply(const Expected<CatalogueJson>& r) {
    return r ? "ok: " + r->text : "error: " + r.error();
}
std::string reply(const Expected<SiteInfo>& r) {
    return r ? "ok: " + to_json_text(site_info_to_value(*r)) : "error: " + r.error();
}
std::string reply(const Expected<std::vector<ModInfo>>& r) {
    return r ? "ok: " + to_json_text(test::mod_list_to_value(*r)) : "error: " + r.error();
}

// Starts a command body with these settings as a task of the command runtime, which
// keeps its own copy of them; what the page would receive comes later: "ok: " + the
// reply JSON, or "error: " + the error text.
using Start = std::function<std::future<std::string>(const Settings&)>;

template <class Body>
Start starting(Body body) {
    return [body](const Settings& settings) {
        return test::start_task(fw::command_runtime().get_executor(),
                                [settings, body]() -> asio::awaitable<std::string> {
                                    co_return reply(co_await body(settings));
                                });
    };
}

struct Read {
    const char* name;
    std::string path;
    Start start;
};

std::vector<Read> four_reads() {
    return {
        {"get_site_info", "/api/v1/site/info",
         starting([](const Settings& s) { return get_site_info(s); })},
        {"get_mods", "/api/v1/mods",
         starting([](const Settings& s) { return get_mods(s, 1, 20, std::nullopt); })},
        {"get_categories", "/api/v1/categories",
         starting([](const Settings& s) { return get_categories(s); })},
        {"search_mods", "/api/v1/mods/search",
         starting([](const Settings& s) { return search_mods(s, "", 1, 2); })},
    };
}

class CatalogueFaults : public ::testing::Test {
  protected:
    void SetUp() override { server().reset(); }

    const Settings settings_ =
        test::settings_from(server()
                                .variables()
                                .set("CORVANE_STALL_TIMEOUT_SECONDS", "2")
                                .set("CORVANE_CATALOGUE_BODY_LIMIT_BYTES", "1000000"));
};

// A body each read takes, and the same bytes spoiled: one rule and one error style, with
// the position, for all four.
TEST_F(CatalogueFaults, EveryReadRefusesWhatIsNotExactlyOneValue) {
    const std::vector<std::string> valid = {R"({"site_name":"a"})", "[]", "[]", "[]"};
    auto reads = four_reads();
    for (std::size_t i = 0; i < reads.size(); ++i) {
        const std::string& body = valid[i];
        struct Case {
            const char* name;
            std::string body;
            std::string error;
        };
        std::vector<Case> cases = {
            {"byte-order mark", "\xEF\xBB\xBF" + body,
             "syntax error while parsing value - invalid literal; last read: '\xEF' at line 1 "
             "column 1"},
            {"NUL then more", body + std::string("\0garbage", 8),
             "trailing characters at line 1 column " + std::to_string(body.size() + 1)},
            {"html", "<html>",
             "syntax error while parsing value - invalid literal; last read: '<' at line 1 "
             "column 1"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(reads[i].name) + ", " + c.name);
            server().reset();
            server().add_rule({{"path", reads[i].path}, {"body", c.body}});
            EXPECT_EQ(reads[i].start(settings_).get(),
                      "error: error decoding response body: " + c.error);
        }
    }
    // The two reads that pass the value on: the limits of the reader carry a position too.
    for (std::size_t i : {1, 2}) {
        for (auto [body, error] : std::vector<std::pair<std::string, std::string>>{
                 {std::string(128, '[') + std::string(128, ']'),
                  "recursion limit exceeded at line 1 column 128"},
                 {"[1e400]", "number overflow parsing '1e400' at line 1 column 6"}}) {
            SCOPED_TRACE(std::string(reads[i].name) + ", " + error);
            server().reset();
            server().add_rule({{"path", reads[i].path}, {"body", body}});
            EXPECT_EQ(reads[i].start(settings_).get(),
                      "error: error decoding response body: " + error);
        }
    }
}

TEST_F(CatalogueFaults, ABodyPastTheLimitIsRefusedWithoutHoldingIt) {
    // 1,000,001 bytes: one JSON text just past the limit.
    std::string big = "\"" + std::string(999999, 'a') + "\"";
    for (const Read& read : four_reads()) {
        for (bool chunked : {false, true}) {
            SCOPED_TRACE(std::string(read.name) + (chunked ? ", chunked" : ", declared"));
            server().reset();
            server().add_rule({{"path", read.path}, {"body", big}, {"no_length", chunked}});
            std::string url = server().base_url() + read.path;
            std::string got = read.start(settings_).get();
            EXPECT_EQ(got.substr(0, got.find(" for url (")), "error: error reading response body");
            EXPECT_TRUE(got.ends_with("): the body is larger than the limit of 1000000 bytes"))
                << got;
        }
    }
    // A body of exactly the limit is read.
    server().add_rule(
        {{"path", "/api/v1/categories"}, {"body", "\"" + std::string(999998, 'b') + "\""}});
    EXPECT_EQ(four_reads()[2].start(settings_).get().size(), std::string("ok: ").size() + 1000000);
}

TEST_F(CatalogueFaults, ARedirectWithoutLocationIsTheReply) {
    server().add_rule({{"path", "/api/v1/categories"}, {"status", 302}, {"body", "{\"a\":1}"}});
    EXPECT_EQ(four_reads()[2].start(settings_).get(), "ok: {\"a\":1}");
}

TEST_F(CatalogueFaults, SilenceIsAnErrorAfterTheStallLimit) {
    for (const Read& read : four_reads()) {
        SCOPED_TRACE(read.name);
        server().reset();
        server().add_rule({{"path", read.path}, {"stall", true}});
        auto answer = read.start(settings_);
        ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
        std::string got = answer.get();
        EXPECT_TRUE(got.starts_with("error: error sending request for url (" + server().base_url() +
                                    read.path))
            << got;
        EXPECT_TRUE(got.ends_with("): no data received for 2 s")) << got;
    }
    // A slow reply that keeps moving is read: 9 pieces 300 ms apart, longer than the limit
    // in all, never near it between two pieces.
    server().reset();
    server().add_rule({{"path", "/api/v1/mods"},
                       {"body", "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]"},
                       {"chunk_size", 5},
                       {"chunk_delay_ms", 300}});
    EXPECT_EQ(four_reads()[1].start(settings_).get(),
              "ok: [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]");
}

}  // namespace
}  // namespace corvane::cmd
