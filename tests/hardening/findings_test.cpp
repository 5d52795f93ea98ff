// Faults the fuzz targets found, kept as cases of the normal suites.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "commands/records.hpp"
#include "framework/detail/page_bridge.hpp"
#include "framework/detail/page_scripts.hpp"
#include "framework/fake_platform.hpp"

namespace corvane {
namespace {

using namespace std::string_literals;

// nlohmann's reader stops at a NUL byte as at the end of the input.
TEST(Findings, ABodyWithANulAfterItsValueIsNotRead) {
    auto list = cmd::mod_list_from_body("[]\0xyz"s);
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error(), "trailing characters at line 1 column 3");
    auto site = cmd::site_info_from_body("{\"site_name\":\"x\"}\n\0"s);
    ASSERT_FALSE(site);
    EXPECT_EQ(site.error(), "trailing characters at line 2 column 1");
}

TEST(Findings, AReplyOrEventWithANulNeverReachesTheScript) {
    auto platform = std::make_shared<test::FakePlatform>();
    auto rt = std::make_shared<fw::PageBridge>(platform, "k", nullptr);
    ::testing::internal::CaptureStderr();
    rt->respond("main", {true, "\"a\"\0);globalThis.pwned=1;//"s}, 7, 8);
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(platform->scripts.size(), 1u);
    const std::string& script = platform->scripts[0].second;
    EXPECT_EQ(platform->answers(), (std::vector<std::pair<std::uint32_t, Json>>{
                                       {8, "internal error: the reply was not JSON"}}));
    EXPECT_EQ(script.find("pwned"), std::string::npos);
    EXPECT_EQ(script.find('\0'), std::string::npos);
    EXPECT_FALSE(rt->emit("download-progress", "1\0;x()"s));
}

// An object literal's "__proto__" key sets the prototype; the value must keep the key.
TEST(Findings, AProtoKeyIsCarriedByJsonParse) {
    EXPECT_EQ(fw::json_to_script(R"({"__proto__":{"x":1},"y":2})"),
              R"(JSON.parse("{\"__proto__\":{\"x\":1},\"y\":2}"))");
    EXPECT_TRUE(
        fw::json_to_script(R"({"c":[{"\u005f_proto__":null}]})").starts_with("JSON.parse("));
    // Only as a key: elsewhere the text stays the literal it was.
    EXPECT_EQ(fw::json_to_script(R"({"k":"__proto__ \u0001"})"), R"({"k":"__proto__ \u0001"})");
}

// A copy of a JSON value recurses once per level; the event module once copied the
// message, and a million levels of arrays overflowed the main thread's stack.
TEST(Findings, ADeeplyNestedMessageIsAnsweredWithoutACopy) {
    auto platform = std::make_shared<test::FakePlatform>();
    auto rt = std::make_shared<fw::PageBridge>(platform, "k", nullptr);
    const std::string nested = std::string(1000000, '[') + std::string(1000000, ']');
    rt->on_message("main",
                   R"({"cmd":"plugin:event|listen","callback":1,"error":2,"__invokeKey":"k",)"
                   R"("event":"e","handler":3,"x":)" +
                       nested + "}");
    EXPECT_EQ(platform->answers(), (std::vector<std::pair<std::uint32_t, Json>>{{1, 1}}));
}

}  // namespace
}  // namespace corvane
