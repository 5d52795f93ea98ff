// The four catalogue reads against the stand-in catalogue over real HTTPS on loopback:
// what goes out on the wire, and what comes back to the page.
#include "commands/catalogue.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <string>

#include "framework/args.hpp"
#include "framework/runtime.hpp"
#include "support/catalogue_fixture.hpp"
#include "support/mod_list.hpp"
#include "support/run.hpp"
#include "support/settings.hpp"

namespace corvane::cmd {
namespace {

using corvane::test::CatalogueEnvironment;
using corvane::test::CatalogueServer;

[[maybe_unused]] auto* const catalogue_env =
    ::testing::AddGlobalTestEnvironment(new CatalogueEnvironment);

CatalogueServer& server() {
    return CatalogueEnvironment::server();
}

// Runs a command body as a task of the command runtime and waits for its answer.
template <class T>
T run(asio::awaitable<T> body) {
    return test::run_command(std::move(body));
}

// What the page would receive: "ok: " + the reply JSON, or "error: " + the error text.
std::string reply(const Expected<CatalogueJson>& r) {
    return r ? "ok: " + r->text : "error: " + r.error();
}
std::string reply(Expected<SiteInfo> r) {
    return r ? "ok: " + to_json_text(site_info_to_value(std::move(r).value()))
             : "error: " + r.error();
}
std::string reply(Expected<std::vector<ModInfo>> r) {
    return r ? "ok: " + to_json_text(test::mod_list_to_value(std::move(r).value()))
             : "error: " + r.error();
}

// A read with its arguments, sent with the settings of the test that runs it.
using Command = std::function<std::string(const Settings&)>;

Command site_info() {
    return [](const Settings& s) { return reply(run(get_site_info(s))); };
}
Command mods(std::uint32_t page, std::uint32_t limit, std::optional<std::string> category) {
    return [=](const Settings& s) { return reply(run(get_mods(s, page, limit, category))); };
}
Command categories() {
    return [](const Settings& s) { return reply(run(get_categories(s))); };
}
Command search(std::string query, std::uint32_t page, std::uint32_t limit) {
    return [=](const Settings& s) { return reply(run(search_mods(s, query, page, limit))); };
}

class Catalogue : public ::testing::Test {
  protected:
    void SetUp() override { server().reset(); }

    // The stand-in's address, key and certificate; the build's defaults otherwise.
    const Settings settings_ = test::settings_from(server().variables());

    // The one request the server saw since the last reset.
    nlohmann::json only_request() {
        nlohmann::json log = server().log();
        EXPECT_EQ(log.size(), 1u) << log.dump();
        return log.empty() ? nlohmann::json::object() : log.back();
    }
};

struct Sent {
    const char* name;
    Command command;
    std::string target;
    bool with_key;
};
void PrintTo(const Sent& s, std::ostream* os) {
    *os << s.name;
}

class RequestSent : public Catalogue, public ::testing::WithParamInterface<Sent> {};

// The request line and every header as the server received them: a GET over HTTP/1.1,
// the client's one default header, and the key only where it belongs.
TEST_P(RequestSent, LineAndHeaders) {
    const Sent& s = GetParam();
    std::string result = s.command(settings_);
    EXPECT_EQ(result.rfind("ok: ", 0), 0u) << result;
    nlohmann::json seen = only_request();
    EXPECT_EQ(seen.value("method", ""), "GET");
    EXPECT_EQ(seen.value("target", ""), s.target);
    EXPECT_EQ(seen.value("version", ""), "HTTP/1.1");

    std::multiset<std::string> names;
    for (const auto& h : seen.at("headers")) {
        std::string n = h.at(0).get<std::string>();
        for (char& c : n)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        names.insert(n);
    }
    std::multiset<std::string> expected{"accept", "host"};
    if (s.with_key)
        expected.insert("x-api-key");
    EXPECT_EQ(names, expected) << seen.at("headers").dump();
    EXPECT_EQ(CatalogueServer::header(seen, "Accept"), "*/*");
    EXPECT_EQ(CatalogueServer::header(seen, "Host"),
              "127.0.0.1:" + std::to_string(server().port()));
    if (s.with_key) {
        EXPECT_EQ(CatalogueServer::header(seen, "X-API-Key"), CatalogueServer::api_key());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, RequestSent,
    ::testing::Values(
        Sent{"site_info", site_info(), "/api/v1/site/info", true},
        Sent{"categories", categories(), "/api/v1/categories", true},
        Sent{"mods_with_category", mods(1, 20, "American Truck Simulator"),
             "/api/v1/mods?page=1&limit=20&category=American%20Truck%20Simulator", true},
        Sent{"mods_without_category", mods(2, 10, std::nullopt), "/api/v1/mods?page=2&limit=10",
             true},
        Sent{"mods_empty_category", mods(3, 5, ""), "/api/v1/mods?page=3&limit=5&category=", true},
        Sent{"mods_zero", mods(0, 0, std::nullopt), "/api/v1/mods?page=0&limit=0", true},
        Sent{"mods_largest", mods(4294967295u, 4294967295u, std::nullopt),
             "/api/v1/mods?page=4294967295&limit=4294967295", true},
        Sent{"mods_ampersand", mods(1, 20, "Cars & Trucks"),
             "/api/v1/mods?page=1&limit=20&category=Cars%20%26%20Trucks", true},
        Sent{"mods_non_ascii", mods(1, 20, "\xC3\xA9"),
             "/api/v1/mods?page=1&limit=20&category=%C3%A9", true},
        Sent{"mods_reserved_bytes", mods(1, 20, "a-b._~%+/?=#"),
             "/api/v1/mods?page=1&limit=20&category=a-b._~%25%2B%2F%3F%3D%23", true},
        Sent{"search", search("A+B #1", 1, 20),
             "/api/v1/mods/search?q=A%2BB%20%231&page=1&limit=20", false},
        Sent{"search_empty", search("", 0, 0), "/api/v1/mods/search?q=&page=0&limit=0", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The page's category argument as the command surface decodes it: missing and null
// both mean no category, the empty text is a category.
TEST_F(Catalogue, CategoryArgumentAbsentNullOrEmpty) {
    struct Arg {
        const char* args;
        const char* target;
    };
    for (const Arg& a :
         {Arg{R"({"page":1,"limit":2})", "/api/v1/mods?page=1&limit=2"},
          Arg{R"({"page":1,"limit":2,"category":null})", "/api/v1/mods?page=1&limit=2"},
          Arg{R"({"page":1,"limit":2,"category":""})", "/api/v1/mods?page=1&limit=2&category="}}) {
        SCOPED_TRACE(a.args);
        server().reset();
        fw::InvokeMessage msg{{}, "get_mods", Json::parse(a.args)};
        auto page = fw::arg_u32(msg, "page");
        auto limit = fw::arg_u32(msg, "limit");
        auto category = fw::arg_optional_text(msg, "category");
        ASSERT_TRUE(page && limit && category);
        std::string result = reply(run(get_mods(settings_, *page, *limit, std::move(*category))));
        EXPECT_EQ(result.rfind("ok: ", 0), 0u) << result;
        EXPECT_EQ(only_request().value("target", ""), a.target);
    }
}

// Replies shaped by the stand-in's fault rules, and what the page gets for them.
struct Answer {
    const char* name;
    std::string path;
    int status;
    std::string body;
    Command command;
    std::string expected;  // exact reply, or, after "error: ", the text's tail
};
void PrintTo(const Answer& a, std::ostream* os) {
    *os << a.name;
}

class ReplyGiven : public Catalogue, public ::testing::WithParamInterface<Answer> {};

TEST_P(ReplyGiven, ReachesThePageAs) {
    const Answer& a = GetParam();
    server().add_rule({{"path", a.path}, {"status", a.status}, {"body", a.body}});
    std::string result = a.command(settings_);
    if (a.expected.rfind("error: ", 0) == 0) {
        // The client's decoding text names the step, then the reader's message.
        ASSERT_EQ(result.rfind("error: error decoding response body: ", 0), 0u) << result;
        const std::string tail = a.expected.substr(7);
        EXPECT_EQ(result.substr(result.size() - std::min(result.size(), tail.size())), tail)
            << result;
    } else {
        EXPECT_EQ(result, a.expected);
    }
}

std::string nested(int levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyGiven,
    ::testing::Values(
        Answer{"categories_404_json", "/api/v1/categories", 404,
               R"({"success":false,"zeta":1,"message":"Not found","alpha":[2.50,1e2]})",
               categories(),
               R"(ok: {"success":false,"zeta":1,"message":"Not found","alpha":[2.50,1e2]})"},
        Answer{"mods_500_html", "/api/v1/mods", 500, "<html><body>Internal error</body></html>",
               mods(1, 20, std::nullopt), "error: "},
        Answer{"mods_empty_body", "/api/v1/mods", 200, "", mods(1, 20, std::nullopt), "error: "},
        Answer{"mods_bare_array", "/api/v1/mods", 200, R"( [{"id":1,"b":2,"a":3}] )",
               mods(1, 20, std::nullopt), R"(ok: [{"id":1,"b":2,"a":3}])"},
        Answer{"mods_null", "/api/v1/mods", 200, "null", mods(1, 20, std::nullopt), "ok: null"},
        Answer{"mods_string", "/api/v1/mods", 401, R"("no")", mods(1, 20, std::nullopt),
               R"(ok: "no")"},
        Answer{"mods_two_values", "/api/v1/mods", 200, R"({"a":1}{"b":2})",
               mods(1, 20, std::nullopt), "error: "},
        Answer{"mods_127_levels", "/api/v1/mods", 200, nested(127), mods(1, 20, std::nullopt),
               "ok: " + nested(127)},
        Answer{"mods_128_levels", "/api/v1/mods", 200, nested(128), mods(1, 20, std::nullopt),
               "error: "},
        Answer{
            "site_info_unknown_field_dropped", "/api/v1/site/info", 200,
            R"({"logo":"x.png","site_name":"Corvane"})", site_info(),
            R"(ok: {"site_name":"Corvane","site_description":null,"site_url":null,"version":null})"},
        Answer{"site_info_missing_name", "/api/v1/site/info", 200, "{}", site_info(),
               "error: missing field `site_name` at line 1 column 2"},
        Answer{"site_info_html", "/api/v1/site/info", 502, "<html>", site_info(), "error: "},
        Answer{"site_info_two_values", "/api/v1/site/info", 200,
               R"({"site_name":"a"} {"site_name":"b"})", site_info(),
               "error: trailing characters at line 1 column 19"},
        Answer{"search_object", "/api/v1/mods/search", 200, R"({"data":[]})", search("x", 1, 20),
               "error: invalid type: map, expected a sequence at line 1 column 1"},
        Answer{"search_empty_array", "/api/v1/mods/search", 200, "[]", search("x", 1, 20),
               "ok: []"}),
    [](const auto& info) { return std::string(info.param.name); });

// The values the page reads from each text with JSON.parse (node's, as the page's own
// engine reads JSON by the same standard), written back with the keys in the order the
// page sees them and a negative zero told apart from zero.
std::vector<std::string> as_the_page_reads(const std::vector<std::string>& texts) {
    char dir[] = "/tmp/corvane-page-reads-XXXXXX";
    if (!::mkdtemp(dir))
        return {};
    const std::string in = std::string(dir) + "/in.json", out = std::string(dir) + "/out.json",
                      js = std::string(dir) + "/read.js";
    std::ofstream(in) << nlohmann::json(texts).dump();
    std::ofstream(js) << R"JS(
const fs = require('fs');
const texts = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const written = (v) => JSON.stringify(v, (k, x) => Object.is(x, -0) ? 'negative zero' : x);
fs.writeFileSync(process.argv[3], JSON.stringify(texts.map((t) => written(JSON.parse(t)))));
)JS";
    std::vector<std::string> read;
    if (std::system(("node " + js + " " + in + " " + out).c_str()) == 0)
        read = nlohmann::json::parse(std::ifstream(out)).get<std::vector<std::string>>();
    std::filesystem::remove_all(dir);
    return read;
}

// A reply is passed on as the body's own text, not as a tree written back: what the page
// reads from it must be what it read from the tree's text, for repeated keys (the first
// one's place, the last one's value), keys the page orders itself, every form of number,
// escapes and characters beyond ASCII.
TEST_F(Catalogue, PassedOnRepliesReadInThePageAsTheirParsedValuesDid) {
    if (std::system("node --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "node is not installed";
    const std::vector<std::string> bodies = {
        R"({"b":1,"a":2,"b":3})",
        R"({"a":{"x":1,"y":2,"x":{"z":0}},"a":[1]})",
        R"({"2":"two","10":"ten","x":0,"1":"one","x":5})",
        R"([1e2,2.50,-0,-0.0,0e0,-0e1,0.1,1E-7,5e-324,1.7976931348623157e308])",
        R"([-0 , -0] )",
        R"([123456789012345678901234567890,-9223372036854775809,18446744073709551615,18446744073709551616,-9223372036854775808])",
        R"({"s":"\u00e9\u2028\ud83d\ude00\"\\\/\b\f\n\r\t\u0000","é":"ü 😀","-0":"-0"})",
        " \n\t{ \"a\" : [ 1 , { } , [ ] ,\"x \\\" y\"] , \"b\" : -0 }\r\n ",
        R"({"__proto__":{"x":1},"a":{"__proto__":null}})",
        "null",
        R"("-0")",
        "-0",
        "  3.0  ",
    };
    std::vector<std::string> texts;
    for (const std::string& body : bodies) {
        SCOPED_TRACE(body);
        server().reset();
        server().add_rule({{"path", "/api/v1/mods"}, {"body", body}});
        std::string got = mods(1, 20, std::nullopt)(settings_);
        ASSERT_TRUE(got.starts_with("ok: ")) << got;
        texts.push_back(got.substr(4));
        texts.push_back(to_json_text(Json::parse(body)));
    }
    std::vector<std::string> read = as_the_page_reads(texts);
    ASSERT_EQ(read.size(), texts.size());
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        SCOPED_TRACE(bodies[i] + " passed on as " + texts[2 * i]);
        EXPECT_EQ(read[2 * i], read[2 * i + 1]);
    }
    // Nothing between tokens is passed on, and the body's own spellings are.
    EXPECT_EQ(texts[14], R"({"a":[1,{},[],"x \" y"],"b":0})");
    EXPECT_EQ(texts[6], R"([1e2,2.50,0,-0.0,0e0,-0e1,0.1,1E-7,5e-324,1.7976931348623157e308])");
}

// An object's keys are read in one pass: 400,000 of them once took many minutes, each
// key being compared with every earlier one.
TEST_F(Catalogue, AnObjectOfManyDistinctKeysIsReadInOnePass) {
    std::string body = "{";
    for (int k = 0; k < 400000; ++k)
        body.append(k ? ",\"k" : "\"k")
            .append(std::to_string(k))
            .append("\":")
            .append(std::to_string(k));
    body.push_back('}');
    server().add_rule({{"path", "/api/v1/mods"}, {"body", body}});
    auto answer = std::make_shared<std::promise<Expected<CatalogueJson>>>();
    auto got = answer->get_future();
    asio::co_spawn(
        fw::command_runtime(),
        [answer, settings = settings_]() -> asio::awaitable<void> {
            answer->set_value(co_await get_mods(settings, 1, 20, std::nullopt));
        },
        asio::detached);
    // Not a speed figure (that is the benchmark's): a bound far above one pass and far
    // below the time of comparing every pair of keys.
    ASSERT_EQ(got.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto r = got.get();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->text, body);
}

// The stand-in's own search reply carries a picture address the record does not know.
TEST_F(Catalogue, SearchRepliesAreRecordsWithoutUndeclaredKeys) {
    auto list = run(search_mods(settings_, "a", 1, 5));
    ASSERT_TRUE(list) << list.error();
    ASSERT_FALSE(list->empty());
    Json page = test::mod_list_to_value(std::move(list).value());
    for (const Json& m : page) {
        std::vector<std::string> keys;
        for (const auto& [k, v] : m.items())
            keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "description", "author",
                                                  "category", "downloads", "rating", "version",
                                                  "file_size", "created_at"}));
    }
}

}  // namespace
}  // namespace corvane::cmd
