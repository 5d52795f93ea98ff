/*
 * Tests the bridge between native code and the web page. It covers checking messages from the page
 * and turning them into Invocations, writing reply and event scripts, batching deliveries per
 * main-loop turn, the page entry script, the navigation policy and the folder dialog. A
 * FakePlatform records scripts, calls, posted tasks and dialogs, and PageBridge is built over it
 * with a 64-character key. Work posted from other threads reaches the platform only when
 * run_posted() runs it. Where node is installed, run_in_node runs the recorded scripts with
 * numbered page functions and returns what they received, plus warnings and errors.
 */
#include "framework/detail/navigation.hpp"
#include "framework/detail/page_bridge.hpp"
#include "framework/detail/page_scripts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <thread>

#include "framework/fake_platform.hpp"
#include "framework/folder_dialog.hpp"
#include "framework/json.hpp"
#include "framework/node_eval.hpp"

namespace corvane::fw {
namespace {

using test::FakePlatform;

// 64 characters long. The cases below refuse a key of another length, a wrong key of this length,
// and a key that is not a string.
const std::string kKey(64, 'k');

// Each test gets a fresh platform and bridge. `invocations` collects every Invocation the bridge
// hands to its handler.
struct Bridge : ::testing::Test {
    std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
    std::vector<Invocation> invocations;
    std::shared_ptr<PageBridge> rt = std::make_shared<PageBridge>(
        platform, kKey, [this](Invocation inv) { invocations.push_back(std::move(inv)); });

    // Adds the key unless `key` is nullopt, which builds a message that carries no key.
    static std::string msg(Json m, std::optional<std::string> key = kKey) {
        if (key)
            m["__invokeKey"] = *key;
        return to_json_text(m);
    }
    // Posts a message and returns what it wrote to standard error.
    std::string post(const std::string& text) {
        ::testing::internal::CaptureStderr();
        // Every message is treated as coming from the window labelled "main".
        rt->on_message("main", text);
        return ::testing::internal::GetCapturedStderr();
    }
    // Keeps only the script texts, in recording order, dropping the window labels.
    std::vector<std::string> all_scripts() const {
        std::vector<std::string> s;
        for (const auto& [label, script] : platform->scripts)
            s.push_back(script);
        return s;
    }
};

// There are three outcomes. Malformed messages get one console.error script and nothing on stderr.
// Key problems get no script and one stderr line. A page that is not the app origin gets an answer
// through error function 2. No case may reach the handler.
TEST_F(Bridge, MessagesThatFailTheChecks) {
    struct Case {
        const char* what;
        std::string text;
        std::string url;
        enum { console_error, dropped, refused } outcome;
    };
    const std::string app = "corvane://localhost/index.html";
    Json good = {{"cmd", "get_mods"}, {"callback", 1}, {"error", 2}};
    // Builds a valid message with one key removed, so each case differs from `good` in one way
    // only.
    auto without = [&](const char* key) {
        Json m = good;
        m.erase(key);
        return msg(m);
    };
    auto with = [&](const char* key, Json v) {
        Json m = good;
        m[key] = v;
        return msg(m);
    };
    const std::vector<Case> cases = {
        {"not JSON", "{cmd:", app, Case::console_error},
        {"not an object", "[1,2]", app, Case::console_error},
        {"no cmd", without("cmd"), app, Case::console_error},
        {"cmd not a string", with("cmd", 5), app, Case::console_error},
        {"no callback", without("callback"), app, Case::console_error},
        {"no error", without("error"), app, Case::console_error},
        {"negative callback", with("callback", -1), app, Case::console_error},
        {"callback over 32 bits", with("callback", 4294967296ull), app, Case::console_error},
        {"fractional error", with("error", 1.5), app, Case::console_error},
        {"no key", msg(good, std::nullopt), app, Case::dropped},
        {"wrong key", msg(good, std::string(64, 'x')), app, Case::dropped},
        {"key of another length", msg(good, kKey + "0"), app, Case::dropped},
        {"key not a string", R"({"cmd":"x","callback":1,"error":2,"__invokeKey":7})", app,
         Case::dropped},
        {"other origin", msg(good), "http://127.0.0.1:8080/index.html", Case::refused},
        {"look-alike host", msg(good), "corvane://localhost.evil/index.html", Case::refused},
        {"user part", msg(good), "corvane://localhost@evil/index.html", Case::refused},
        {"port", msg(good), "corvane://localhost:81/index.html", Case::refused},
        {"other scheme", msg(good), "https://localhost/index.html", Case::refused},
        {"no page", msg(good), "", Case::refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The platform and bridge are shared by the loop, so each case starts from an empty
        // record.
        platform->clear();
        invocations.clear();
        platform->url = c.url;
        std::string err = post(c.text);
        EXPECT_TRUE(invocations.empty());
        // Stderr must contain neither the right key nor a run of the wrong key's characters.
        EXPECT_EQ(err.find(kKey), std::string::npos);
        EXPECT_EQ(err.find("xxxxxxxx"), std::string::npos);
        switch (c.outcome) {
            case Case::console_error:
                ASSERT_EQ(platform->scripts.size(), 1u);
                EXPECT_TRUE(platform->calls.empty());
                // rfind with position 0 only matches at the start, so this is a starts-with test.
                EXPECT_EQ(platform->scripts[0].second.rfind("console.error(", 0), 0u);
                EXPECT_TRUE(err.empty());
                break;
            case Case::dropped:
                EXPECT_TRUE(platform->scripts.empty());
                EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
                break;
            case Case::refused: {
                auto answers = platform->answers();
                ASSERT_EQ(answers.size(), 1u);
                // The refusal goes to the error function, 2, and not to callback 1.
                EXPECT_EQ(answers[0].first, 2u);
                EXPECT_TRUE(answers[0].second.get<std::string>().starts_with("invocation refused"));
                break;
            }
        }
    }
}

// Every key except cmd, callback, error and the key becomes an argument, in order, with null and
// nested objects kept. The largest 32-bit callback number is accepted.
TEST_F(Bridge, InvocationCarriesEveryOtherKeyAsArguments) {
    post(msg({{"cmd", "get_mods"},
              {"callback", 4294967295u},
              {"error", 0},
              {"page", 1},
              {"category", nullptr},
              {"nested", {{"a", 1}}}}));
    ASSERT_EQ(invocations.size(), 1u);
    const Invocation& inv = invocations[0];
    EXPECT_EQ(inv.message.cmd, "get_mods");
    EXPECT_EQ(inv.message.window.label(), "main");
    EXPECT_EQ(to_json_text(inv.message.args), R"({"page":1,"category":null,"nested":{"a":1}})");
    EXPECT_EQ(inv.resolver.callback, 4294967295u);
    EXPECT_EQ(inv.resolver.error, 0u);
    // A valid invocation writes no script; the answer is left to the handler.
    EXPECT_TRUE(platform->scripts.empty());
}

// A "plugin:" command the bridge does not handle is answered by the framework itself through error
// function 2. The handler is not called.
TEST_F(Bridge, OtherPluginsAreAnsweredByTheFramework) {
    post(msg({{"cmd", "plugin:shell|open"}, {"callback", 1}, {"error", 2}}));
    EXPECT_TRUE(invocations.empty());
    ASSERT_EQ(platform->calls.size(), 1u);
    EXPECT_EQ(platform->answers(),
              (std::vector<std::pair<std::uint32_t, Json>>{{2, "plugin shell not found"}}));
}

// Each value is sent as a success to function 1000+i. node then runs the recorded scripts, and
// each page function must receive exactly the value sent.
TEST(ReplyScript, TrickyValuesReachThePageIntact) {
    if (!test::have_node())
        GTEST_SKIP() << "node is not installed";
    auto platform = std::make_shared<FakePlatform>();
    auto rt = std::make_shared<PageBridge>(platform, kKey, nullptr);
    const std::vector<Json> values = {
        "quote \" backslash \\ slash /",
        "</script><script>alert(1)</script>",
        "line\u2028separator\u2029paragraph",
        "nul \u0001\u001f tab\t newline\n",
        "${`template`} '); alert(1); ('",
        "Zoë 漢字 😀",
        std::string("bad \xff\xfe utf-8"),  // becomes U+FFFD twice
        18446744073709551615ull,
        -9223372036854775807ll - 1,
        1.7976931348623157e308,
        5e-324,
        nullptr,
        true,
        Json::array({1, "two", nullptr}),
        Json::object({{"z", 1}, {"a", {{"b", "</script>"}}}}),
        Json::object({{"__proto__", {{"polluted", true}}}}),  // an own key, not a prototype
        "",
    };
    std::vector<std::uint32_t> ids;
    for (std::uint32_t i = 0; i < values.size(); ++i) {
        // The arguments are the window, the reply, the success function and the error function.
        rt->respond("main", {true, to_json_text(values[i])}, 1000 + i, 2000 + i);
        ids.push_back(1000 + i);
    }
    // A failure goes to the error function, 3000. Function 1 is never defined on the page.
    rt->respond("main", {false, to_json_text(Json("command x not found"))}, 1, 3000);
    ids.push_back(3000);
    rt->respond("main", {true, "{\"broken\":"}, 4000, 4001);  // not JSON: becomes an error
    ids.push_back(4001);
    rt->respond("main", {true, std::string("1\0;alert(1)", 11)}, 6000, 6001);  // NUL: an error
    ids.push_back(6001);
    // Function 5000 is not in `ids`, so the page has no such function and warns.
    rt->respond("main", {true, "1"}, 5000, 5001);  // nobody waits: a warning
    // Called from the test thread, which built the runtime: evaluated at once.
    ASSERT_EQ(platform->pending(), 0u);
    // Everything reaches the page as ASCII text: no raw U+2028 or NUL, and no character
    // that would make the engine widen a large text.
    for (const auto& call : platform->calls)
        for (const auto& arg : call.args)
            EXPECT_TRUE(std::all_of(arg.text.begin(), arg.text.end(), [](char c) {
                // c > 0 excludes NUL and, where char is signed, every byte from 0x80 up. The
                // unsigned check covers platforms where char is unsigned.
                return c > 0 && static_cast<unsigned char>(c) < 0x80;
            })) << arg.text;

    std::vector<std::string> scripts;
    for (auto& [label, s] : platform->scripts)
        scripts.push_back(s);
    // Passes the scripts, the function numbers to define on the page, and no extra page code.
    Json out = test::run_in_node({scripts, ids, ""});
    ASSERT_TRUE(out.is_object()) << out;
    const Json& calls = out["calls"];
    // There is one call per value plus the three error answers. The reply to 5000 reaches no
    // function.
    ASSERT_EQ(calls.size(), values.size() + 3);
    for (std::size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i][0], 1000 + i);
        const Json& got = calls[i][1];
        Json want = Json::parse(to_json_text(values[i]));
        // Page numbers are doubles, so a value such as 18446744073709551615 is only compared as a
        // double.
        if (want.is_number())
            EXPECT_DOUBLE_EQ(got.get<double>(), want.get<double>());
        else
            EXPECT_EQ(got, want);
    }
    EXPECT_EQ(calls[values.size()], Json::array({3000, "command x not found"}));
    // The cut-short reply reaches error function 4001 as some text, not as the broken JSON.
    EXPECT_EQ(calls[values.size() + 1][0], 4001);
    EXPECT_TRUE(calls[values.size() + 1][1].is_string());
    EXPECT_EQ(calls[values.size() + 2][0], 6001);
    ASSERT_EQ(out["warn"].size(), 1u);
    EXPECT_NE(out["warn"][0].get<std::string>().find("_5000"), std::string::npos);
}

// Only U+2028 and U+2029 are rewritten as escapes; the neighbouring U+202A stays as raw UTF-8.
TEST(ReplyScript, LineSeparatorsAreEscapedInTheSource) {
    EXPECT_EQ(json_to_script("\"a\u2028b\u2029c\""), "\"a\\u2028b\\u2029c\"");
    EXPECT_EQ(json_to_script("\"\xE2\x80\xAA\""), "\"\xE2\x80\xAA\"");  // U+202A stays
}

// Our own serializer's text goes on as it is; text from elsewhere is checked, and what
// is not exactly one JSON value becomes an error text for the page.
TEST(Delivery, OutsideTextIsCheckedOurOwnIsHandedOn) {
    // Each case is one reply. The case records the function that should receive it and the value
    // it should get.
    struct Case {
        const char* what;
        std::string text;
        JsonSource source;
        std::uint32_t want_function;  // 1 success, 2 failure
        Json want;
    };
    const Json not_json = "internal error: the reply was not JSON";
    const std::vector<Case> cases = {
        {"outside JSON", R"({"a":[1,2]})", JsonSource::outside, 1, {{"a", {1, 2}}}},
        {"outside, cut short", "{\"broken\":", JsonSource::outside, 2, not_json},
        {"outside, two values", "1 2", JsonSource::outside, 2, not_json},
        {"outside, code", "alert(1)", JsonSource::outside, 2, not_json},
        {"outside, NUL then code", std::string("1\0;alert(1)", 11), JsonSource::outside, 2,
         not_json},
        {"outside, empty", "", JsonSource::outside, 2, not_json},
        {"ours", R"([{"id":"1","name":"Zo\u00eb"}])", JsonSource::serializer, 1,
         Json::array({{{"id", "1"}, {"name", "Zo\u00eb"}}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto platform = std::make_shared<FakePlatform>();
        auto rt = std::make_shared<PageBridge>(platform, kKey, nullptr);
        ::testing::internal::CaptureStderr();
        // Error text on stderr is captured only to keep it out of the test output.
        rt->respond("main", {true, c.text, c.source}, 1, 2);
        ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(platform->calls.size(), 1u);
        auto answers = platform->answers();
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].first, c.want_function);
        EXPECT_EQ(answers[0].second, c.want);
        if (c.source == JsonSource::serializer) {
            // Text from the serializer is passed on byte for byte as the call's second argument.
            EXPECT_EQ(platform->calls[0].args.at(1).text, c.text);  // not rewritten
        }
    }
}

// Subscribes the page function `handler` to "download-progress" as the page would.
void listen_to_progress(PageBridge& rt, std::uint32_t handler) {
    rt.on_message("main", to_json_text(Json{{"cmd", "plugin:event|listen"},
                                            {"callback", 90},
                                            {"error", 91},
                                            {"event", "download-progress"},
                                            {"handler", handler},
                                            {"__invokeKey", kKey}}));
}

// One call per main-loop turn carries every reply and event of that turn, in order,
// each reply exactly once; a page function that throws does not stop the rest.
TEST(Delivery, OneCallPerTurnInOrderEachAnsweredOnceThrowingFunctionsDoNotStopIt) {
    // Everything is queued from another thread and joined first. Nothing is delivered until
    // run_posted runs the one posted task, which yields a single call.
    if (!test::have_node())
        GTEST_SKIP() << "node is not installed";
    auto platform = std::make_shared<FakePlatform>();
    std::vector<Invocation> invocations;
    auto rt = std::make_shared<PageBridge>(
        platform, kKey, [&](Invocation inv) { invocations.push_back(std::move(inv)); });
    listen_to_progress(*rt, 30);
    platform->clear();
    std::jthread([&] {
        rt->respond("main", {true, "\"first\""}, 10, 11);
        (void)rt->emit("download-progress", R"({"modId":1,"progress":5})");
        rt->respond("main", {true, "\"throws\""}, 12, 13);
        (void)rt->emit("download-progress", R"({"modId":1,"progress":6,"__proto__":{"x":1}})");
        rt->respond("main", {false, "\"last\""}, 14, 15);
    }).join();
    ASSERT_EQ(platform->calls.size(), 0u);
    platform->run_posted();
    ASSERT_EQ(platform->calls.size(), 1u);

    // Defines _12 to throw before the delivery script runs. The other functions come from the id
    // list given to run_in_node.
    std::vector<std::string> scripts = {"window._12 = () => { throw new Error('boom'); };",
                                        platform->scripts.at(0).second};
    Json out = test::run_in_node({scripts, {10, 14, 15, 30}, ""});
    ASSERT_TRUE(out.is_object()) << out;
    auto event = [](int progress, Json extra) {
        Json p = {{"modId", 1}, {"progress", progress}};
        p.update(extra);
        return Json{30, {{"event", "download-progress"}, {"id", 1}, {"payload", p}}};
    };
    // The throw in _12 is recorded as an error, and the items after it still arrive. 14 is never
    // called, because that reply failed and went to 15.
    Json want = Json::array({{10, "first"},
                             event(5, Json::object()),
                             event(6, {{"__proto__", {{"x", 1}}}}),
                             {15, "last"}});
    EXPECT_EQ(out["calls"], want);
    ASSERT_EQ(out["error"].size(), 1u);
    EXPECT_NE(out["error"][0].get<std::string>().find("boom"), std::string::npos);
}

// A value of tens of megabytes reaches the page whole, in one call.
TEST(Delivery, AValueOfTensOfMegabytesArrivesWhole) {
    if (!test::have_node())
        GTEST_SKIP() << "node is not installed";
    constexpr int kRows = 40000;
    std::string text = "[";
    for (int i = 0; i < kRows; ++i) {
        if (i)
            text.push_back(',');
        std::string n = std::to_string(i);
        text += R"({"id":")" + n + R"(","mod_id":")" + n + R"(","name":"Mod number )" + n +
                R"(","description":"A description of mod )" + n +
                R"( that is about as long as the real ones are.","author":"Zoë",)"
                R"("file_path":"/home/user/tavorin/mods/American Truck Simulator/mod_)" +
                n + R"(.scs","enabled":"true","downloaded_at":"2025-01-01 12:00:00"})";
    }
    text.push_back(']');
    // 10u << 20 is 10 MiB.
    ASSERT_GT(text.size(), 10u << 20);
    const std::size_t size = text.size();

    auto platform = std::make_shared<FakePlatform>();
    auto rt = std::make_shared<PageBridge>(platform, kKey, nullptr);
    std::jthread([&] {
        // The text is moved in from another thread, so delivery waits for run_posted.
        rt->respond("main", {true, std::move(text), JsonSource::serializer}, 7, 8);
    }).join();
    platform->run_posted();
    ASSERT_EQ(platform->calls.size(), 1u);
    // Only the one character beyond ASCII in each row changed: "ë" became "\u00eb".
    EXPECT_EQ(platform->calls[0].args.at(1).text.size(), size + 4 * kRows);

    // _7 reports the length and the last element through console.warn, so the test reads them back
    // from "warn".
    std::vector<std::string> scripts = {
        "window._7 = (v) => console.warn(v.length + ' ' + JSON.stringify(v[39999]));",
        platform->scripts.at(0).second};
    Json out = test::run_in_node({scripts, {}, ""});
    ASSERT_TRUE(out.is_object());
    ASSERT_EQ(out["warn"].size(), 1u);
    std::string got = out["warn"][0];
    ASSERT_TRUE(got.starts_with("40000 ")) << got.substr(0, 100);
    // Skips "40000 ", which is 6 characters, to parse the element's JSON.
    Json last = Json::parse(got.substr(6));
    EXPECT_EQ(last["id"], "39999");
    EXPECT_EQ(last["author"], "Zo\u00eb");
}

// While the page has not run eight delivery calls it gets no ninth: the rest waits in
// the queue, in order, and a call carries about 1 MiB of values at most (one larger
// value alone). A new document starts afresh, as the old one never runs what it was sent.
TEST(Delivery, AtMostEightCallsWaitInThePage) {
    auto platform = std::make_shared<FakePlatform>();
    // With hold_calls set, the platform keeps each call's completion in `held` until
    // finish_held(). Until then, the page has not finished that call.
    platform->hold_calls = true;
    auto rt = std::make_shared<PageBridge>(platform, kKey, nullptr);
    // A 768 KiB value: two of them exceed the 1 MiB budget of a call, so each large value travels
    // alone.
    const std::string big = "\"" + std::string(768 << 10, 'x') + "\"";
    std::jthread([&] {
        for (std::uint32_t i = 0; i < 12; ++i)
            rt->respond("main", {true, big, JsonSource::serializer}, 10 + 2 * i, 11 + 2 * i);
        for (std::uint32_t i = 0; i < 30; ++i)
            rt->respond("main", {true, "[]", JsonSource::serializer}, 100 + 2 * i, 101 + 2 * i);
    }).join();
    platform->run_posted();
    // Twelve large values need twelve calls, but only eight go out before any finishes.
    EXPECT_EQ(platform->calls.size(), 8u);
    // Each of the eight completions frees room for one more call.
    platform->finish_held();
    // Each finished call makes room for one more; the last large value and the thirty
    // small ones fit one call.
    ASSERT_EQ(platform->calls.size(), 12u);
    EXPECT_EQ(platform->calls[11].args.size(), 32u);
    std::vector<std::uint32_t> order;
    // delivered() decodes the values of the recorded calls in order.
    for (const auto& d : platform->delivered())
        order.push_back(d.function);
    std::vector<std::uint32_t> want;
    for (std::uint32_t i = 0; i < 12; ++i)
        want.push_back(10 + 2 * i);
    for (std::uint32_t i = 0; i < 30; ++i)
        want.push_back(100 + 2 * i);
    // Values reach the page in the order they were sent.
    EXPECT_EQ(order, want);

    // Eight calls held by a document that then goes: the new one is served at once, and
    // the old calls reporting back late do not make room for more.
    platform->finish_held();
    platform->clear();
    std::uint32_t next = 200;
    auto answer = [&](int n) {
        for (int i = 0; i < n; ++i, next += 2)
            rt->respond("main", {true, std::to_string(next), JsonSource::serializer}, next,
                        next + 1);
    };
    // Nine answers give eight calls, and the ninth waits.
    answer(9);
    EXPECT_EQ(platform->calls.size(), 8u);
    std::vector<std::function<void()>> stale;
    // These completions now belong to a document that is about to be replaced.
    stale.swap(platform->held);
    // A new document starts with nothing held, so the waiting ninth answer goes at once.
    rt->on_page_load("main");
    EXPECT_EQ(platform->calls.size(), 9u);
    // Seven of the eight new answers go out, filling the new document's eight. The last one waits.
    answer(8);
    EXPECT_EQ(platform->calls.size(), 16u);
    // Late completions from the old document must not free room, so the count stays at 16.
    for (auto& done : stale)
        done();
    EXPECT_EQ(platform->calls.size(), 16u);
    // Completing the new document's calls lets the waiting answer go, giving 17.
    platform->finish_held();
    EXPECT_EQ(platform->calls.size(), 17u);
}

// What the platform records when a page listening for progress on 30 is given, over two
// delivery calls, parts of array replies for 10, 20 and 40, an event and the answers:
// 10 succeeds, 20 fails through 21, 40 is not on the page.
std::shared_ptr<FakePlatform> deliver_parts_answers_and_an_event() {
    // The first turn sends three parts. The second turn sends an event, two more parts for 10, and
    // the answers for 10, 20 and 40.
    auto platform = std::make_shared<FakePlatform>();
    auto rt = std::make_shared<PageBridge>(platform, kKey, nullptr);
    listen_to_progress(*rt, 30);
    platform->clear();
    std::jthread([&] {
        // A part carries the elements of an array reply for the given success function.
        rt->send_part("main", R"([{"id":"1"},"Zoë"])", 10);
        rt->send_part("main", R"(["lost"])", 20);
        rt->send_part("main", R"(["nobody"])", 40);
    }).join();
    platform->run_posted();
    std::jthread([&] {
        (void)rt->emit("download-progress", R"({"modId":1,"progress":5})");
        rt->send_part("main", "[]", 10);
        // A "__proto__" key must arrive as an ordinary own key of the element.
        rt->send_part("main", R"([{"__proto__":{"x":1}}])", 10);
        rt->respond("main", {true, "[4]", JsonSource::serializer}, 10, 11);
        rt->respond("main", {false, "\"failed\"", JsonSource::serializer}, 20, 21);
        rt->respond("main", {true, "[5]", JsonSource::serializer}, 40, 41);
    }).join();
    platform->run_posted();
    return platform;
}

// Parts of an array reply wait in the page, across delivery calls, for their answer,
// which resolves with every element in order; events keep their place meanwhile. A
// failure answer gets only its text, and parts whose function is gone are dropped.
TEST(Delivery, PartsOfAnArrayReplyArriveWithTheirAnswer) {
    // 10 resolves with the elements of every part and then of its answer, so the event, delivered
    // earlier, comes first. 20's part is dropped when the failure goes to 21 with only "failed".
    // 40 is absent, so its parts give one warning.
    if (!test::have_node())
        GTEST_SKIP() << "node is not installed";
    auto platform = deliver_parts_answers_and_an_event();
    // Two run_posted turns give two delivery calls.
    ASSERT_EQ(platform->calls.size(), 2u);

    std::vector<std::string> scripts = {platform->scripts.at(0).second,
                                        platform->scripts.at(1).second};
    Json out = test::run_in_node({scripts, {10, 20, 21, 30}, ""});
    ASSERT_TRUE(out.is_object()) << out;
    Json progress = {
        30,
        {{"event", "download-progress"}, {"id", 1}, {"payload", {{"modId", 1}, {"progress", 5}}}}};
    Json want = Json::array({progress,
                             {10, Json::parse(R"([{"id":"1"},"Zoë",{"__proto__":{"x":1}},4])")},
                             {21, "failed"}});
    EXPECT_EQ(out["calls"], want);
    ASSERT_EQ(out["warn"].size(), 1u);
    EXPECT_NE(out["warn"][0].get<std::string>().find("_40"), std::string::npos);
    EXPECT_EQ(out["error"].size(), 0u) << out["error"];
}

// The tests' reader (FakePlatform::delivered) sees what the page's own delivery function
// sees: the same values for the same functions, in the same order.
TEST(Delivery, TheTestsReaderSeesWhatThePageSees) {
    // Compares the platform's decoding with the page's results for the functions defined on the
    // page.
    if (!test::have_node())
        GTEST_SKIP() << "node is not installed";
    auto platform = deliver_parts_answers_and_an_event();
    const std::vector<std::uint32_t> on_page = {10, 20, 21, 30};
    std::vector<std::string> scripts;
    for (const auto& [label, script] : platform->scripts)
        scripts.push_back(script);
    Json out = test::run_in_node({scripts, on_page, ""});
    ASSERT_TRUE(out.is_object()) << out;
    Json read = Json::array();
    for (const FakePlatform::Delivery& d : platform->delivered()) {
        // Deliveries to functions the page lacks, such as 40, are left out, as the page drops
        // them.
        if (std::find(on_page.begin(), on_page.end(), d.function) == on_page.end())
            continue;
        read.push_back(Json::array(
            {d.function,
             d.is_event ? Json{{"event", d.event}, {"id", d.subscription}, {"payload", d.value}}
                        : d.value}));
    }
    EXPECT_EQ(read, out["calls"]);
}

// Counting, the platform keeps no text of a call: the scripts, the events by name and,
// for each page function, the size and the head of its last answer.
TEST(Delivery, ACountingPlatformKeepsCountsAndTheAnswersHeads) {
    // In counting mode, the platform records counts and answer heads but no call or script text.
    auto platform = std::make_shared<FakePlatform>(FakePlatform::Keep::counts);
    auto rt = std::make_shared<PageBridge>(platform, kKey, nullptr);
    listen_to_progress(*rt, 30);
    platform->clear();
    const std::string big = to_json_text(Json(std::string(1000, 'x')));
    std::jthread([&] {
        (void)rt->emit("download-progress", R"({"modId":1,"progress":5})");
        rt->send_part("main", "[1]", 10);
        rt->respond("main", {true, big, JsonSource::serializer}, 10, 11);
        (void)rt->emit("download-progress", R"({"modId":1,"progress":6})");
        rt->respond("main", {false, "\"failed\"", JsonSource::serializer}, 20, 21);
    }).join();
    platform->run_posted();
    EXPECT_TRUE(platform->calls.empty());
    EXPECT_TRUE(platform->scripts.empty());
    // Both turns' work ran in one posted task, so one delivery script is counted.
    EXPECT_EQ(platform->page_scripts, 1u);
    EXPECT_EQ(platform->events, (std::map<std::string, std::uint64_t>{{"download-progress", 2}}));
    ASSERT_EQ(platform->replies.size(), 2u);
    EXPECT_EQ(platform->replies[10].size, big.size());
    EXPECT_EQ(platform->replies[10].head, big.substr(0, FakePlatform::kReplyHeadBytes));
    // The failure is recorded under error function 21. "\"failed\"" is 8 bytes, counting its
    // quotes.
    EXPECT_EQ(platform->replies[21].size, 8u);
    EXPECT_EQ(platform->replies[21].head, "\"failed\"");
}

// Adds helpers that subscribe and unsubscribe through the page's own messages. Each helper removes
// its answer's call and script, so only event deliveries stay recorded.
struct Events : Bridge {
    // Subscribes `handler` to `event` through the page's own message; returns the number.
    std::uint32_t listen(const std::string& event, std::uint32_t handler) {
        std::size_t before = platform->calls.size();
        post(msg({{"cmd", "plugin:event|listen"},
                  {"callback", 1},
                  {"error", 2},
                  {"event", event},
                  {"target", nullptr},
                  {"handler", handler}}));
        EXPECT_EQ(platform->calls.size(), before + 1);
        auto answer = take_answer();
        EXPECT_EQ(answer.first, 1u);
        return answer.second.get<std::uint32_t>();
    }
    // Takes the last recorded call, which must carry exactly one value, and drops that call and
    // its script.
    std::pair<std::uint32_t, Json> take_answer() {
        auto got = FakePlatform::delivered(platform->calls.back());
        platform->calls.pop_back();
        platform->scripts.pop_back();
        EXPECT_EQ(got.size(), 1u);
        return {got.at(0).function, got.at(0).value};
    }
    // Returns nullopt when the message produced no answer call.
    std::optional<std::pair<std::uint32_t, Json>> unlisten(const std::string& event, Json id) {
        std::size_t before = platform->calls.size();
        post(msg({{"cmd", "plugin:event|unlisten"},
                  {"callback", 1},
                  {"error", 2},
                  {"event", event},
                  {"eventId", id}}));
        if (platform->calls.size() != before + 1)
            return std::nullopt;
        return take_answer();
    }
};

// Each listener of an event gets it, with its own subscription id. An event nobody listens to
// still succeeds. A payload that is not JSON makes emit return false and delivers nothing. After
// unlisten, only b gets progress 2.
TEST_F(Events, ListenersGetEventsInOrderAndNeverTheHandler) {
    if (!test::have_node())
        GTEST_SKIP() << "node is not installed";
    std::uint32_t a = listen("download-progress", 10);
    std::uint32_t b = listen("download-progress", 11);
    std::uint32_t c = listen("other", 12);
    EXPECT_TRUE(invocations.empty());
    EXPECT_NE(a, b);

    ASSERT_TRUE(rt->emit("download-progress", R"({"modId":7,"progress":1})"));
    ASSERT_TRUE(rt->emit("nobody-listens", "1"));
    ASSERT_FALSE(rt->emit("download-progress", "{not json"));
    // A successful unlisten answers function 1 with null.
    EXPECT_EQ(unlisten("download-progress", a), std::make_pair(1u, Json(nullptr)));
    ASSERT_TRUE(rt->emit("download-progress", R"({"modId":7,"progress":2})"));
    ASSERT_TRUE(rt->emit("other", "\"x\""));

    Json out = test::run_in_node({all_scripts(), {10, 11, 12}, ""});
    ASSERT_TRUE(out.is_object());
    Json want = Json::array({
        {10,
         {{"event", "download-progress"}, {"id", a}, {"payload", {{"modId", 7}, {"progress", 1}}}}},
        {11,
         {{"event", "download-progress"}, {"id", b}, {"payload", {{"modId", 7}, {"progress", 1}}}}},
        {11,
         {{"event", "download-progress"}, {"id", b}, {"payload", {{"modId", 7}, {"progress", 2}}}}},
        {12, {{"event", "other"}, {"id", c}, {"payload", "x"}}},
    });
    EXPECT_EQ(out["calls"], want);

    // A new document drops every subscription of the window.
    platform->clear();
    // After a page load, the emit still succeeds but finds no subscription, so no call is made.
    rt->on_page_load("main");
    ASSERT_TRUE(rt->emit("download-progress", "3"));
    EXPECT_TRUE(platform->calls.empty());
}

TEST_F(Events, BadSubscriptionsAreRefused) {
    post(msg({{"cmd", "plugin:event|listen"}, {"callback", 1}, {"error", 2}, {"event", "e"}}));
    auto answers = platform->answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].first, 2u);
    EXPECT_TRUE(answers[0].second.get<std::string>().starts_with("invalid args `handler`"));
    auto refused = unlisten("e", "1");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->first, 2u);
    EXPECT_TRUE(refused->second.get<std::string>().starts_with("invalid args `eventId`"));
    EXPECT_TRUE(invocations.empty());
}

// Four threads each emit 2000 events and send one reply at the halfway point. Each thread's items
// must keep their order.
TEST_F(Events, EventsFromManyThreadsArriveInOneScriptInOrder) {
    if (!test::have_node())
        GTEST_SKIP() << "node is not installed";
    std::uint32_t sub = listen("download-progress", 42);
    constexpr int kThreads = 4, kEach = 2000;
    {
        std::vector<std::jthread> workers;
        for (int t = 0; t < kThreads; ++t) {
            workers.emplace_back([this, t] {
                for (int n = 0; n < kEach; ++n) {
                    if (n == kEach / 2) {
                        // A reply in the middle keeps its place among the events.
                        rt->respond("main", {true, std::to_string(t)}, 100 + t, 200 + t);
                    }
                    Json p = {{"t", t}, {"n", n}};
                    ASSERT_TRUE(rt->emit("download-progress", to_json_text(p)));
                }
            });
        }
    }
    // Everything queued while the main thread was busy waits for one turn.
    EXPECT_EQ(platform->pending(), 1u);
    EXPECT_TRUE(platform->calls.empty());
    // The single posted task delivers everything in one call.
    platform->run_posted();
    ASSERT_EQ(platform->calls.size(), 1u);

    // Replies from threads 0 to 3 go to functions 100 to 103.
    Json out = test::run_in_node({all_scripts(), {42, 100, 101, 102, 103}, ""});
    ASSERT_TRUE(out.is_object());
    std::vector<int> next(kThreads, 0);
    for (const Json& call : out["calls"]) {
        if (call[0] != 42) {
            int t = call[0].get<int>() - 100;
            // A thread's reply comes after exactly 1000 of its events, since it was sent when n
            // reached kEach / 2.
            EXPECT_EQ(next[t], kEach / 2) << "reply of thread " << t << " out of place";
            continue;
        }
        EXPECT_EQ(call[1]["id"], sub);
        int t = call[1]["payload"]["t"], n = call[1]["payload"]["n"];
        EXPECT_EQ(n, next[t]) << "thread " << t;
        next[t] = n + 1;
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(next[t], kEach);
    // 4 threads times (2000 events + 1 reply) gives 8004 calls.
    EXPECT_EQ(out["calls"].size(), std::size_t(kThreads * (kEach + 1)));
}

// The page posts through window.__CORVANE__. The entry script adds the real key to every message
// and replaces the page's own __invokeKey. The entry object and its settings must be frozen, not
// enumerable on window, and not replaceable.
TEST(PageEntry, AddsTheKeyInAClosureAndExposesTheSettings) {
    if (!test::have_node())
        GTEST_SKIP() << "node is not installed";
    Json settings = {{"catalogueUrl", "https://127.0.0.1:8443"},
                     {"apiKey", "ab\"c\u2028</script>"},
                     {"homeDir", "/home/player"}};
    std::string script = page_entry_script(kKey, settings);
    const char* page = R"JS(
        JSON.stringify = () => 'stolen';  // a page replacing globals later sees no key
        const c = window.__CORVANE__;
        c.postMessage({cmd: 'get_mods', callback: 1, error: 2, page: 1, category: undefined,
                       __invokeKey: 'forged'});
        console.error(Object.isFrozen(c),
                      Object.keys(window).includes('__CORVANE__'),
                      c.settings.catalogueUrl, c.settings.apiKey, Object.isFrozen(c.settings));
        try { window.__CORVANE__ = null; } catch (e) {}
        console.warn(window.__CORVANE__ === c);
    )JS";
    Json out = test::run_in_node({{script}, {}, page});
    ASSERT_TRUE(out.is_object()) << out;
    ASSERT_EQ(out["posted"].size(), 1u);
    Json sent = Json::parse(out["posted"][0].get<std::string>());
    // The key the page supplied was replaced by kKey, and the undefined category was dropped by
    // JSON serialisation.
    EXPECT_EQ(sent, Json({{"cmd", "get_mods"},
                          {"callback", 1},
                          {"error", 2},
                          {"page", 1},
                          {"__invokeKey", kKey}}));
    // The printed values are: the object is frozen, it is absent from Object.keys(window), the
    // settings keep their raw text, and the settings are frozen.
    EXPECT_EQ(out["error"][0], "true false https://127.0.0.1:8443 ab\"c\u2028</script> true");
    // The assignment had no effect, so the page still sees the same object.
    EXPECT_EQ(out["warn"][0], "true");
    // The U+2028 in apiKey must not appear raw in the script text.
    EXPECT_EQ(script.find("\u2028"), std::string::npos);
}

// A page script that hooks Object.prototype sees every object the entry point builds or
// serialises; the key must be in none of them, and the message must still go keyed.
TEST(PageEntry, TheKeyTouchesNoObjectThePageCanObserve) {
    // The page hooks a setter for __invokeKey and a toJSON on Object.prototype, then posts a
    // message, an empty object and a number.
    if (!test::have_node())
        GTEST_SKIP() << "node is not installed";
    std::string script =
        page_entry_script(kKey, {{"catalogueUrl", ""}, {"apiKey", ""}, {"homeDir", ""}});
    const char* page = R"JS(
        const seen = [];
        Object.defineProperty(Object.prototype, '__invokeKey',
                              {configurable: true, set(v) { seen.push('setter ' + v); }});
        Object.prototype.toJSON = function () {
          seen.push('toJSON ' + Object.keys(this).join(','));
          return this;
        };
        const c = window.__CORVANE__;
        c.postMessage({cmd: 'get_mods', callback: 1, error: 2, page: 1});
        c.postMessage({});
        c.postMessage(5);
        delete Object.prototype.__invokeKey;
        delete Object.prototype.toJSON;
        console.warn(seen.join(' | '));
    )JS";
    Json out = test::run_in_node({{script}, {}, page});
    ASSERT_TRUE(out.is_object()) << out;
    ASSERT_EQ(out["posted"].size(), 3u);
    EXPECT_EQ(Json::parse(out["posted"][0].get<std::string>()), Json({{"cmd", "get_mods"},
                                                                      {"callback", 1},
                                                                      {"error", 2},
                                                                      {"page", 1},
                                                                      {"__invokeKey", kKey}}));
    // An empty object is sent with only the key, and a number is sent as its text.
    EXPECT_EQ(Json::parse(out["posted"][1].get<std::string>()), Json({{"__invokeKey", kKey}}));
    EXPECT_EQ(out["posted"][2], "5");
    std::string seen = out["warn"][0].get<std::string>();
    // Neither hook ever saw the key or its property name.
    EXPECT_EQ(seen.find(kKey), std::string::npos) << seen;
    EXPECT_EQ(seen.find("__invokeKey"), std::string::npos) << seen;
}

TEST(Navigation, OnlyTheAppOriginStaysInTheView) {
    using P = NavigationPolicy;
    struct Case {
        const char* url;
        bool new_window;
        P want;
    } cases[] = {
        {"corvane://localhost/index.html", false, P::allow},
        {"corvane://localhost/", false, P::allow},
        {"corvane://localhost/assets/x.js?q=1#f", false, P::allow},
        {"http://127.0.0.1:8000/", false, P::refuse},
        {"https://example.com/", false, P::refuse},
        {"file:///etc/passwd", false, P::refuse},
        {"about:blank", false, P::refuse},
        {"javascript:alert(1)", false, P::refuse},
        {"https://discord.gg/invite", true, P::open_external},
        {"http://127.0.0.1:8000/x", true, P::open_external},
        {"corvane://localhost/index.html", true, P::refuse},
        {"javascript:alert(1)", true, P::refuse},
        {"file:///etc/passwd", true, P::refuse},
        {"data:text/html,<p>x</p>", true, P::refuse},
        {"", true, P::refuse},
    };
    for (const Case& c : cases)
        EXPECT_EQ(navigation_policy(c.url, c.new_window), c.want) << c.url << " " << c.new_window;
}

// Two coroutines on a worker thread ask for a folder. The dialogs appear only when the main thread
// runs the posted tasks. Each result must resume on the worker's executor, even though the dialogs
// are answered from the test thread.
TEST(FolderDialog, ShownOnTheMainThreadAndResumedOnTheCallersExecutor) {
    auto platform = std::make_shared<FakePlatform>();
    auto rt = std::make_shared<PageBridge>(platform, kKey, nullptr);

    asio::io_context worker;
    auto work = asio::make_work_guard(worker);
    std::thread::id worker_id;
    std::thread worker_thread([&] {
        worker_id = std::this_thread::get_id();
        worker.run();
    });
    std::vector<std::optional<std::string>> results(2);
    std::vector<std::thread::id> resumed_on(2);
    std::atomic<int> done{0};
    for (int i = 0; i < 2; ++i) {
        asio::co_spawn(
            worker,
            [&, i]() -> asio::awaitable<void> {
                results[i] =
                    co_await pick_folder(WindowHandle(rt, "main"), "Select Download Folder");
                resumed_on[i] = std::this_thread::get_id();
                ++done;
            },
            asio::detached);
    }
    // Both requests reach the main thread as posted tasks; nothing is shown before.
    while (platform->pending() < 2)
        std::this_thread::yield();
    // Both requests are posted, but until run_posted the platform shows no dialog.
    EXPECT_TRUE(platform->dialogs.empty());
    platform->run_posted();
    ASSERT_EQ(platform->dialogs.size(), 2u);  // two calls, two dialogs
    EXPECT_EQ(platform->dialogs[0].first, "Select Download Folder");

    // A cancelled dialog is answered with nullopt.
    platform->dialogs[1].second(std::nullopt);  // cancelled
    platform->dialogs[0].second(std::string("/tmp/caf\xC3\xA9"));
    while (done < 2)
        std::this_thread::yield();
    // Removing the work guard lets worker.run() return once the coroutines finish.
    work.reset();
    worker_thread.join();

    // Which coroutine got which dialog depends on scheduling; the outcomes are fixed.
    std::vector<std::optional<std::string>> sorted = results;
    // nullopt sorts before any value, so sorting gives a fixed order to compare.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted[0], std::nullopt);
    EXPECT_EQ(sorted[1], "/tmp/caf\u00e9");
    EXPECT_EQ(resumed_on[0], worker_id);
    EXPECT_EQ(resumed_on[1], worker_id);
}

// A handle whose application is gone has no main thread to show a dialog on.
TEST(FolderDialog, NoApplicationIsNoChoice) {
    // A default WindowHandle has no platform. The coroutine completes with no choice during
    // worker.run() alone.
    asio::io_context worker;
    std::optional<std::optional<std::string>> result;
    asio::co_spawn(
        worker,
        [&]() -> asio::awaitable<void> {
            result = co_await pick_folder(WindowHandle(), "Select Download Folder");
        },
        asio::detached);
    worker.run();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, std::nullopt);
}

// A text with U+FFFD in place of the bad bytes would name another folder than the
// chosen one; such a choice comes back as no choice.
TEST(FolderDialog, ANameThatIsNotValidUtf8IsNoChoice) {
    auto platform = std::make_shared<FakePlatform>();
    auto rt = std::make_shared<PageBridge>(platform, kKey, nullptr);
    // Each chosen name contains bytes that are not valid UTF-8.
    for (const char* chosen : {"/tmp/caf\xE9", "/tmp/\xC3", "/tmp/\xED\xA0\x80", "/tmp/a\xFF/b"}) {
        SCOPED_TRACE(chosen);
        asio::io_context worker;
        std::optional<std::optional<std::string>> result;
        asio::co_spawn(
            worker,
            [&]() -> asio::awaitable<void> {
                result = co_await pick_folder(WindowHandle(rt, "main"), "Select Download Folder");
            },
            asio::detached);
        // poll() runs the coroutine until it posts its request, then run_posted shows the dialog.
        worker.poll();
        platform->run_posted();
        ASSERT_EQ(platform->dialogs.size(), 1u);
        platform->dialogs[0].second(std::string(chosen));
        platform->dialogs.clear();
        // The earlier poll() ran out of work and stopped the context, so restart() is needed
        // before run() can resume the coroutine.
        worker.restart();
        worker.run();
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, std::nullopt);
    }
}

}  // namespace
}  // namespace corvane::fw
