#include <gtest/gtest.h>

#include <random>

#include "framework/json.hpp"
#include "main/json_text.hpp"
#include "main/library_json.hpp"
#include "support/local_mods.hpp"

namespace corvane {
namespace {

std::string ours(std::string_view s) {
    std::string out;
    append_json_string(out, s);
    return out;
}

// Our writer must agree with nlohmann's serializer (with U+FFFD replacement), which
// writes every other reply of the system.
TEST(JsonString, AgreesWithNlohmannOnEveryKindOfInput) {
    const std::string fixed[] = {"",
                                 "plain ascii",
                                 "quote \" backslash \\ slash /",
                                 "\b\f\n\r\t\x01\x1f\x7f",
                                 "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x9a\x9a",
                                 "\xff",
                                 "\xc3",
                                 "\xe2\x82",
                                 "\xed\xa0\x80",  // a surrogate
                                 "\xf4\x90\x80\x80",
                                 "\xc0\xaf",
                                 "\xe0\x80\xaf",
                                 "a\xf0\x9f\x9a",
                                 "\x80\x80x"};
    for (const std::string& s : fixed) {
        SCOPED_TRACE(testing::PrintToString(s));
        EXPECT_EQ(ours(s), to_json_text(Json(s)));
    }
    std::mt19937 rng(12345);
    const char pool[] = {'a',    '"',    '\\',   '\n',   '\x01', '\x7f', '\xc3',
                         '\xa9', '\xe2', '\x82', '\xac', '\xf0', '\x9f', '\x80',
                         '\xed', '\xa0', '\xff', '\xc0', '\xf4'};
    for (int n = 0; n < 20000; ++n) {
        std::string s(rng() % 12, ' ');
        for (char& c : s)
            c = pool[rng() % sizeof pool];
        ASSERT_EQ(ours(s), to_json_text(Json(s))) << testing::PrintToString(s);
    }
}

// Written in parts, a listing is the same array: each part one JSON array of at least
// the part size (but the last), the elements of all of them in order those of the whole.
TEST(LibraryJson, PartsHoldTheWholeListingInOrder) {
    std::vector<db::LocalMod> rows(25);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].id = std::to_string(i);
        rows[i].name = "Zo\xc3\xab \"" + std::string(i * 7, 'x');
        rows[i].enabled = "true";
    }
    const Json whole = Json::parse(test::library_json(rows));
    for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{25}}) {
        SCOPED_TRACE(std::to_string(count) + " rows");
        std::vector<db::LocalMod> some(rows.begin(), rows.begin() + count);
        std::vector<std::string> sent;
        LibraryParts parts(300, [&](std::string part) { sent.push_back(std::move(part)); });
        for (const db::LocalMod& m : some)
            parts.add(m);
        const std::string last = parts.finish();
        Json joined = Json::array();
        for (const std::string& part : sent) {
            EXPECT_GE(part.size(), 300u);
            for (Json& v : Json::parse(part))
                joined.push_back(std::move(v));
        }
        for (Json& v : Json::parse(last))
            joined.push_back(std::move(v));
        EXPECT_EQ(joined, Json::parse(test::library_json(some)));
        if (count == 25) {
            EXPECT_GT(sent.size(), 3u);
            EXPECT_EQ(joined, whole);
        } else {
            EXPECT_TRUE(sent.empty());
            EXPECT_EQ(last, test::library_json(some));  // a small listing is one reply
        }
    }
}

}  // namespace
}  // namespace corvane
