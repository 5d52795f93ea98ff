#include "utf8/utf8.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>

namespace corvane::utf8 {
namespace {

TEST(Utf8, Validity) {
    EXPECT_TRUE(is_valid(""));
    EXPECT_TRUE(is_valid("C:\\Users\\Pl\xc3\xa4yer"));
    EXPECT_FALSE(is_valid("\xed\xa0\x80"));  // surrogate half
    EXPECT_FALSE(is_valid("\xc3"));
    EXPECT_FALSE(is_valid("\xc1\x81"));
}

// "\xF0\x9F\x9A" is one cut-off sequence (one maximal subpart) but three bytes.
TEST(Utf8, FirstInvalidByteAndBothReplacementSteps) {
    const std::string R(kReplacementCharacter);
    struct Case {
        std::string in;
        std::size_t first_invalid;
        std::string per_subpart, per_byte;
    };
    const Case cases[] = {
        {"", std::string::npos, "", ""},
        {"caf\xc3\xa9 \xf0\x9f\x9a\x9a", std::string::npos, "caf\xc3\xa9 \xf0\x9f\x9a\x9a",
         "caf\xc3\xa9 \xf0\x9f\x9a\x9a"},
        {"a\xf0\x9f\x9a", 1, "a" + R, "a" + R + R + R},
        {"\xe2\x82x", 0, R + "x", R + R + "x"},
        {"\xff\xfe", 0, R + R, R + R},
        {"\xc0\xaf", 0, R + R, R + R},              // overlong: no subpart longer than 1
        {"\xed\xa0\x80", 0, R + R + R, R + R + R},  // a surrogate
        {"\xf4\x90\x80\x80", 0, R + R + R + R, R + R + R + R},
        {"ok\x80\x80", 2, "ok" + R + R, "ok" + R + R},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.in));
        EXPECT_EQ(find_invalid(c.in), c.first_invalid);
        EXPECT_EQ(replace_invalid(c.in), c.per_subpart);
        EXPECT_EQ(replace_invalid(c.in, Replacement::per_byte), c.per_byte);
    }
}

// The per-subpart step is the JSON serializer's: text we write ourselves and text
// nlohmann writes (with U+FFFD replacement) agree byte for byte; validity is its strict rule.
TEST(Utf8, PerSubpartAgreesWithTheJsonSerializer) {
    std::mt19937 rng(2468);
    const char pool[] = {'a',    '\xc3', '\xa9', '\xe2', '\x82', '\xac', '\xf0', '\x9f',
                         '\x80', '\xed', '\xa0', '\xff', '\xc0', '\xf4', '\x90', '\xbf'};
    for (int n = 0; n < 20000; ++n) {
        std::string s(rng() % 10, ' ');
        for (char& c : s)
            c = pool[rng() % sizeof pool];
        const nlohmann::json j(s);
        const auto replaced =
            nlohmann::json::parse(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
                .get<std::string>();
        ASSERT_EQ(replace_invalid(s), replaced) << ::testing::PrintToString(s);
        bool strict_ok = true;
        try {
            (void)j.dump();
        } catch (const nlohmann::json::type_error&) {
            strict_ok = false;
        }
        ASSERT_EQ(is_valid(s), strict_ok) << ::testing::PrintToString(s);
    }
}

}  // namespace
}  // namespace corvane::utf8
