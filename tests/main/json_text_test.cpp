#include <gtest/gtest.h>

#include <random>

#include "framework/json.hpp"
#include "main/json_text.hpp"
#include "main/library_json.hpp"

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

// Handing the rows over releases them while they are written; the text is the same.
TEST(LibraryJson, RowsHandedOverGiveTheSameText) {
    std::vector<db::LocalMod> rows(3);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].id = std::to_string(i);
        rows[i].name = "Zo\xc3\xab \"" + std::string(40, 'x');
        rows[i].enabled = "true";
    }
    const std::string kept = library_json(rows);
    EXPECT_EQ(library_json(std::vector<db::LocalMod>(rows)), kept);
    EXPECT_EQ(Json::parse(kept)[2]["name"], rows[2].name);
}

}  // namespace
}  // namespace corvane
