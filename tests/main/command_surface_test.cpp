// The command surface as the page meets it: message text in, one reply out, through the
// framework's real bridge over a fake platform.
#include "main/command_surface.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "framework/detail/page_bridge.hpp"
#include "framework/fake_platform.hpp"
#include "main/reply.hpp"
#include "support/mod_list.hpp"
#include "support/settings.hpp"

namespace corvane {
namespace {

using test::FakePlatform;

// The invoke key the bridge is built with below; post() puts the same key in every message, so
// messages here are not refused for their key.
const std::string kKey(64, 'a');

// One reply the fake platform recorded: the callback or error id it went to, and the JSON value
// passed with it.
struct Answer {
    std::uint32_t id;
    Json value;
};

// Copies each recorded reply into a vector of id and value pairs, so tests can index and count
// them.
std::vector<Answer> answers_of(const FakePlatform& platform) {
    std::vector<Answer> out;
    for (auto& [id, value] : platform.answers())
        out.push_back({id, std::move(value)});
    return out;
}

// Each test gets a fresh fake platform and a bridge over it whose handler is the real command
// handler.
class Surface : public ::testing::Test {
  protected:
    // Posts an invocation as the page would; `extra` is the rest of the JSON object.
    void post(std::uint32_t callback, const std::string& cmd, const std::string& extra = "") {
        // The error id is always callback + 1, so a success arrives under `callback` and a failure
        // under `callback + 1`. For example, post(10, "get_mods") sends
        // {"cmd":"get_mods","callback":10,"error":11,"__invokeKey":"aa…a"}, with a comma added
        // before `extra` only when it is not empty.
        std::string text = "{\"cmd\":" + to_json_text(Json(cmd)) +
                           ",\"callback\":" + std::to_string(callback) +
                           ",\"error\":" + std::to_string(callback + 1) + ",\"__invokeKey\":\"" +
                           kKey + "\"" + (extra.empty() ? "" : ",") + extra + "}";
        // Hands the text to the bridge as a message with the label "main", as the page's message
        // would arrive.
        rt->on_message("main", text);
    }

    // The one answer to the invocation posted with `callback`; waits for workers.
    std::optional<Answer> answer(std::uint32_t callback,
                                 std::chrono::seconds limit = std::chrono::seconds(20)) {
        // The deadline is fixed once, so the whole wait, not each pass, is bounded by `limit`.
        auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // Runs whatever has been posted to the fake platform, so replies that workers queued
            // reach the recorded answers.
            platform->run_posted();
            // A cancelled dialog is the user's answer to select_folder.
            for (auto& d : platform->dialogs)
                std::exchange(d.second, nullptr)(std::nullopt);
            // Cleared so the next pass does not see the emptied entries again.
            platform->dialogs.clear();
            // Either id counts: the first reply for this invocation ends the wait, whether it is a
            // success or a failure.
            for (Answer& a : answers_of(*platform))
                if (a.id == callback || a.id == callback + 1)
                    return a;
            // nullopt tells the caller no reply came within `limit`.
            if (std::chrono::steady_clock::now() > until)
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Shared with the bridge, so the test sees every reply and dialog the bridge hands to the
    // platform.
    std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
    // Catalogue reads fail at once on a closed loopback port instead of resolving a name.
    std::shared_ptr<fw::PageBridge> rt = std::make_shared<fw::PageBridge>(
        platform, kKey,
        command_handler(test::settings_from({{"CORVANE_CATALOGUE_URL", "https://127.0.0.1:1"}})));
};

// Names that differ from a real command only by case, surrounding spaces, a hyphen, or a missing
// part are all refused, as is the empty name.
TEST_F(Surface, UnknownNamesAreRejectedAtOnce) {
    const std::vector<std::string> names = {"get_mod", "GET_MODS", "get_mods ",   " get_mods",
                                            "",        "plugin",   "download-mod"};
    // Ids step by 10, so the callback and error id pairs of different cases never overlap.
    std::uint32_t id = 10;
    for (const std::string& name : names) {
        SCOPED_TRACE("name '" + name + "'");
        // Resets recorded calls and answers, so the counts below hold only this case.
        platform->clear();
        post(id, name);
        // Answered on the main thread, before any worker could run.
        ASSERT_EQ(platform->calls.size(), 1u);
        // The refusal goes to the error id (id + 1) with the text "command <name> not found".
        auto a = answers_of(*platform);
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(a[0].id, id + 1);
        EXPECT_EQ(a[0].value, "command " + name + " not found");
        id += 10;
    }
}

// Only checks that each name is dispatched; the tasks may still fail, since there is no database
// and the catalogue port is closed.
TEST_F(Surface, EveryCommandNameReachesItsTask) {
    const std::vector<std::string> names = {"get_site_info",        "get_mods",
                                            "get_categories",       "search_mods",
                                            "download_mod",         "select_folder",
                                            "get_local_mods",       "toggle_mod_status",
                                            "delete_mod",           "save_category_setting",
                                            "get_category_settings"};
    std::uint32_t id = 1000;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        platform->clear();
        post(id, name);
        auto a = answer(id);
        ASSERT_TRUE(a) << "no answer";
        // A failure must be a string and must not be the unknown-command refusal.
        if (a->id == id + 1) {
            ASSERT_TRUE(a->value.is_string()) << a->value;
            EXPECT_EQ(a->value.get<std::string>().find("not found"), std::string::npos) << a->value;
        } else {
            // Only the folder picker succeeds without a database or a catalogue: cancelled.
            EXPECT_EQ(name, "select_folder");
            EXPECT_TRUE(a->value.is_null());
        }
        id += 10;
    }
}

// Each case sends `args` to `cmd` and says which key, if any, the argument error must name.
TEST_F(Surface, ArgumentDecoding) {
    struct Case {
        const char* cmd;
        std::string args;
        const char* names;  // the key the argument error names; nullptr: decoding passes
    };
    // Every field download_mod needs except modCategory, which mod_ok adds as a string.
    const std::string mod = R"("apiKey":"k","modName":"n","modDescription":"d","modAuthor":"a",)"
                            R"("modCategoryColor":"#666","modCategoryIcon":"fas fa-cube")";
    const std::string mod_ok = mod + R"(,"modCategory":"Trucks")";
    // page takes any integer from 0 to 4294967295, the uint32 range. It rejects a negative number,
    // a fraction, 1e2, a string and null. With several keys missing, the first in order is named.
    // Unknown keys are ignored, and category may be null or empty.
    const std::vector<Case> cases = {
        {"get_mods", R"("page":4294967295,"limit":0)", nullptr},
        {"get_mods", R"("page":-1,"limit":20)", "page"},
        {"get_mods", R"("page":1.5,"limit":20)", "page"},
        {"get_mods", R"("page":1e2,"limit":20)", "page"},
        {"get_mods", R"("page":4294967296,"limit":20)", "page"},
        {"get_mods", R"("page":"1","limit":20)", "page"},
        {"get_mods", R"("page":null,"limit":20)", "page"},
        {"get_mods", R"("category":"x")", "page"},  // both missing: the first in order
        {"get_mods", R"("page":1)", "limit"},
        {"get_mods", R"("page":1,"limit":20,"category":null)", nullptr},
        {"get_mods", R"("page":1,"limit":20,"category":"")", nullptr},
        {"get_mods", R"("page":1,"limit":20,"category":5)", "category"},
        {"get_mods", R"("page":1,"limit":20,"appHandle":{},"Page":"x")", nullptr},
        {"search_mods", R"("query":"","page":1,"limit":1)", nullptr},
        {"search_mods", R"("query":["a"],"page":1,"limit":1)", "query"},
        {"toggle_mod_status", R"("modId":1,"enabled":1)", "enabled"},
        {"toggle_mod_status", R"("modId":1,"enabled":"true")", "enabled"},
        {"toggle_mod_status", R"("modId":1,"enabled":false)", nullptr},
        {"delete_mod", R"("modId":null)", "modId"},
        {"delete_mod", R"("modId":7)", nullptr},
        {"save_category_setting", R"("categoryName":"Maps")", "downloadPath"},
        {"save_category_setting", R"("categoryName":"","downloadPath":"")", nullptr},
        {"download_mod", R"("mod_id":1,)" + mod_ok, "modId"},
        {"download_mod", R"("modId":1,"modCategory":{"name":"Trucks"},)" + mod, "modCategory"},
        {"download_mod", R"("modId":1,"apiKey":"k")", "modName"},
    };
    // Ids step by 10 as in the test above, so no two cases share an id.
    std::uint32_t id = 5000;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cmd) + " {" + c.args + "}");
        post(id, c.cmd, c.args);
        auto a = answer(id);
        ASSERT_TRUE(a) << "no answer";
        // rfind(…, 0) == 0 tests that the error text starts with "invalid args `".
        bool arg_error = a->id == id + 1 && a->value.is_string() &&
                         a->value.get<std::string>().rfind("invalid args `", 0) == 0;
        if (c.names) {
            ASSERT_TRUE(arg_error) << a->value;
            // The text must start exactly with "invalid args `<key>` for command `<cmd>`";
            // anything after that is not checked.
            EXPECT_EQ(a->value.get<std::string>().find("invalid args `" + std::string(c.names) +
                                                       "` for command `" + c.cmd + "`"),
                      0u)
                << a->value;
        } else {
            EXPECT_FALSE(arg_error) << a->value;
        }
        // Any failure, whether from argument decoding or from the task itself, is sent as a
        // string.
        if (a->id == id + 1) {
            EXPECT_TRUE(a->value.is_string()) << a->value;
        }
        id += 10;
    }
}

TEST(CommandResult, EveryValueHasItsJsonFormAndEveryFailureIsAString) {
    // Unit and an empty optional both become JSON null.
    EXPECT_EQ(to_reply(Expected<Unit>(Unit{})).json, "null");
    EXPECT_EQ(to_reply(Expected<std::optional<std::string>>(std::nullopt)).json, "null");
    EXPECT_EQ(to_reply(Expected<std::optional<std::string>>(std::string("/home/u/mods"))).json,
              "\"/home/u/mods\"");
    EXPECT_EQ(to_reply(Expected<std::string>(std::string("a\"b"))).json, R"("a\"b")");
    // The reply keeps the object's key order (z, a, m), so the tree is not re-sorted when it is
    // written.
    Json ordered = Json::parse(R"({"z":1,"a":[true,null],"m":{"y":"","b":2.5}})");
    EXPECT_EQ(to_reply(Expected<Json>(ordered)).json,
              R"({"z":1,"a":[true,null],"m":{"y":"","b":2.5}})");
    // A catalogue reply's checked text goes as it is.
    EXPECT_EQ(to_reply(Expected<cmd::CatalogueJson>(cmd::CatalogueJson{"[1e2,{\"a\":1}]"})).json,
              "[1e2,{\"a\":1}]");
    // The search list, written one record at a time, is the text of the whole list's tree.
    std::vector<cmd::ModInfo> mods(3);
    // A title with quotes and non-ASCII bytes, so the record writer's escaping is compared with
    // the tree's.
    mods[0].title = "Desert \"Haulers\" \xC3\xA9";
    mods[1].rating = 4.7f;
    mods[2].category.name = "Euro Truck Simulator 2";
    const std::string tree_text = to_json_text(test::mod_list_to_value(mods));
    EXPECT_EQ(to_reply(Expected<std::vector<cmd::ModInfo>>(mods)).json, tree_text);
    EXPECT_EQ(to_reply(Expected<std::vector<cmd::ModInfo>>(std::vector<cmd::ModInfo>{})).json,
              "[]");
    // Each failure text, even one that looks like a JSON object, becomes a JSON string with ok
    // false. The text is compared only when it has no invalid byte, because the invalid byte is
    // replaced when written.
    for (const std::string& text :
         {std::string("Database not initialized"), std::string(""),
          std::string("{\"not\":\"an object\"}"), std::string("bad \xff byte")}) {
        fw::Reply r = to_reply(Expected<Json>(fail(text)));
        EXPECT_FALSE(r.ok);
        Json v = Json::parse(r.json);
        ASSERT_TRUE(v.is_string()) << r.json;
        if (text.find('\xff') == std::string::npos) {
            EXPECT_EQ(v, text);
        }
    }
}

}  // namespace
}  // namespace corvane
