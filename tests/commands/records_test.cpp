// Reading catalogue records from reply bodies and writing them back as reply JSON.
#include "commands/records.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <regex>
#include <string>

#include "support/mod_list.hpp"

namespace corvane::cmd {
namespace {

// Reads a site-info body and writes the record back as JSON text, or returns "error: " and the
// read's message. Each case can then be checked with one string comparison.
std::string site_reply(std::string_view body) {
    auto r = site_info_from_body(body);
    if (!r)
        return "error: " + r.error();
    return to_json_text(site_info_to_value(std::move(r).value()));
}

// Does the same for a list of mods, using the test support's writer for the list.
std::string list_reply(std::string_view body) {
    auto r = mod_list_from_body(body);
    if (!r)
        return "error: " + r.error();
    return to_json_text(test::mod_list_to_value(std::move(r).value()));
}

// A complete category object with all five fields. It is reused inside every generated mod and in
// the hand-written title_in_other_case body.
const std::string kCategory =
    R"({"id":3,"name":"American Truck Simulator","color":"#ff0000","icon":"truck","mod_count":12})";

using Changes = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// A mod object with every field, the named ones replaced (or removed when the value is
// empty).
std::string mod_json(Changes changes) {
    // The fields in the order they are written. Each value is already JSON text, so strings carry
    // their quotes and the category is a whole object.
    const std::pair<std::string_view, std::string> fields[] = {
        {"id", "7"},
        {"title", R"("Big Rig")"},
        {"description", R"("A truck")"},
        {"author", R"("ann")"},
        {"category", kCategory},
        {"downloads", "150"},
        {"rating", "4.5"},
        {"version", R"("1.2")"},
        {"file_size", "1024"},
        {"created_at", R"("2024-01-02")"},
    };
    std::string out = "{";
    for (const auto& [name, v] : fields) {
        std::string_view chosen = v;
        // There is no break here, so when one field is changed twice the later change wins. A
        // change naming no field, as in mod_with("", ""), leaves the full mod.
        for (const auto& [changed, value] : changes) {
            if (changed == name)
                chosen = value;
        }
        // An empty replacement drops the field. For example, {{"rating",""},{"title",""}} yields
        // an object with eight fields.
        if (chosen.empty())
            continue;
        // The output so far is just "{" until the first field is added, so a comma goes only
        // between fields.
        if (out.size() > 1)
            out += ',';
        out += '"' + std::string(name) + "\":" + std::string(chosen);
    }
    return out + "}";
}

std::string mod_with(std::string_view field, std::string_view value) {
    return mod_json({{field, value}});
}

// The expected reply for the unchanged mod. Its rating 4.5 is exact in a float, so it is written
// back unchanged.
const std::string kModWritten =
    R"({"id":7,"title":"Big Rig","description":"A truck","author":"ann","category":{"id":3,"name":"American Truck Simulator","color":"#ff0000","icon":"truck","mod_count":12},"downloads":150,"rating":4.5,"version":"1.2","file_size":1024,"created_at":"2024-01-02"})";

struct Case {
    const char* name;
    std::string body;
    // Holds the reply text, or "error: " plus the error text, so success and failure cases share
    // one comparison.
    std::string expected;  // the reply text, or "error: " + the error text
};

// Prints a case by name only when a test fails, instead of its body bytes. The nul_after_value
// body, for one, contains a NUL.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class SiteInfoRead : public testing::TestWithParam<Case> {};

TEST_P(SiteInfoRead, GivesReplyOrError) {
    EXPECT_EQ(site_reply(GetParam().body), GetParam().expected);
}

// Keys may come in any order and undeclared keys are skipped, even repeated ones. A declared key
// given twice is an error, even after a null. The array form is read by position and needs exactly
// four elements. A fifth element is reported as trailing characters at the position of its comma.
INSTANTIATE_TEST_SUITE_P(
    Cases, SiteInfoRead,
    testing::Values(
        Case{"only_site_name", R"({"site_name":"Corvane"})",
             R"({"site_name":"Corvane","site_description":null,"site_url":null,"version":null})"},
        Case{
            "all_fields_and_unknown_dropped",
            "{\"extra\":{\"deep\":[1,{\"x\":null}]},\"version\":\"3.0\",\"site_url\":\"https://x\","
            "\"site_description\":\"d\",\"site_name\":\"C\",\"more\":[]}",
            R"({"site_name":"C","site_description":"d","site_url":"https://x","version":"3.0"})"},
        Case{"white_space_around", " \t\r\n{ \"site_name\" : \"C\" }\n ",
             R"({"site_name":"C","site_description":null,"site_url":null,"version":null})"},
        Case{"escapes_decoded", R"({"site_name":"a\"b\u00e9\n"})",
             R"({"site_name":"a\"bé\n","site_description":null,"site_url":null,"version":null})"},
        Case{"empty_object", "{}", "error: missing field `site_name` at line 1 column 2"},
        Case{"site_url_twice", R"({"site_name":"C","site_url":"a","site_url":"b"})",
             "error: duplicate field `site_url` at line 1 column 42"},
        Case{"site_url_twice_after_null", R"({"site_url":null,"site_url":"b","site_name":"C"})",
             "error: duplicate field `site_url` at line 1 column 27"},
        Case{"unknown_key_may_repeat", R"({"x":1,"x":2,"site_name":"C"})",
             R"({"site_name":"C","site_description":null,"site_url":null,"version":null})"},
        Case{"site_name_null", R"({"site_name":null})",
             "error: invalid type: null, expected a string at line 1 column 17"},
        Case{"optional_text_number", R"({"site_name":"C","version":3})",
             "error: invalid type: integer `3`, expected a string at line 1 column 28"},
        Case{"array_form", R"(["Corvane",null,null,"3.0"])",
             R"({"site_name":"Corvane","site_description":null,"site_url":null,"version":"3.0"})"},
        Case{"array_of_one", R"(["Corvane"])",
             "error: invalid length 1, expected struct SiteInfo with 4 elements at line 1 column "
             "11"},
        Case{"array_of_two", R"(["a",null])",
             "error: invalid length 2, expected struct SiteInfo with 4 elements at line 1 column "
             "10"},
        Case{"array_fifth_element", R"(["a",null,null,"v","x"])",
             "error: trailing characters at line 1 column 22"},
        Case{"array_trailing_comma", R"(["a",null,null,"v",])",
             "error: trailing comma at line 1 column 20"},
        Case{
            "string", R"("Corvane")",
            "error: invalid type: string \"Corvane\", expected struct SiteInfo at line 1 column 9"},
        Case{"null", "null",
             "error: invalid type: null, expected struct SiteInfo at line 1 column 4"},
        Case{"two_values", R"({"site_name":"a"}{"site_name":"b"})",
             "error: trailing characters at line 1 column 18"},
        Case{"nul_after_value", std::string("{\"site_name\":\"a\"}\0x", 19),
             "error: trailing characters at line 1 column 18"},
        Case{"trailing_letter", "{\"site_name\":\"a\"}\n x",
             "error: trailing characters at line 2 column 2"},
        Case{
            "empty_body", "",
            "error: syntax error while parsing value - unexpected end of input; expected '[', '{', "
            "or a literal at line 1 column 0"},
        Case{"missing_colon", R"({"site_name" "a"})",
             "error: syntax error while parsing object separator - unexpected string literal; "
             "expected ':' at line 1 column 16"},
        Case{"cut_off", R"({"site_name":"a")",
             "error: syntax error while parsing object - unexpected end of input; expected '}' at "
             "line 1 column 16"},
        Case{"byte_order_mark", "\xEF\xBB\xBF{\"site_name\":\"a\"}",
             "error: syntax error while parsing value - invalid literal; last read: '\xEF' at line "
             "1 "
             "column 1"}),
    [](const auto& info) { return std::string(info.param.name); });

class ModListRead : public testing::TestWithParam<Case> {};

// The bodies here are long, so the position is checked for its form only; the site
// cases above pin exact columns.
std::string without_position(std::string text) {
    // The pattern is anchored at the end, so only a trailing position is removed.
    static const std::regex suffix(" at line [0-9]+ column [0-9]+$");
    if (text.rfind("error: ", 0) != 0)
        return text;
    // An error with no position gets a marker appended, so it fails the comparison instead of
    // passing by accident.
    if (!std::regex_search(text, suffix))
        return text + " <no position>";
    return std::regex_replace(text, suffix, "");
}

TEST_P(ModListRead, GivesReplyOrError) {
    EXPECT_EQ(without_position(list_reply(GetParam().body)), GetParam().expected);
}

std::string list_of(const std::string& mod) {
    return "[" + mod + "]";
}
// Builds the expected list reply when one field reads back in a changed form. For example,
// written("rating", "5.0") turns "rating":4.5 into "rating":5.0.
std::string written(std::string_view field, std::string_view value) {
    // kModWritten with one written value replaced.
    std::string out = kModWritten;
    std::string key = "\"" + std::string(field) + "\":";
    auto at = out.find(key) + key.size();
    // A category value is an object, so it ends at its own closing brace. It holds no nested
    // object, so the first brace found is that one. Any other value ends at the next comma or
    // closing brace.
    auto end = field == "category" ? out.find('}', at) + 1 : out.find_first_of(",}", at);
    out.replace(at, end - at, value);
    return "[" + out + "]";
}

// An integer field refuses floats, including 7.0, -0 and 1e2. An integer too large for 64 bits is
// read as a float. The rating is kept as a float and written back as a double, so 4.7 comes back
// as 4.699999809265137. A value past the largest float, such as 1e39, comes back as null, while
// 1e400 fails to parse at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModListRead,
    testing::Values(
        Case{"one_mod", list_of(mod_with("", "")), "[" + kModWritten + "]"},
        Case{"empty_array", " [ ] ", "[]"},
        Case{"object_instead_of_array", R"({"data":[]})",
             "error: invalid type: map, expected a sequence"},
        Case{"null_instead_of_array", "null", "error: invalid type: null, expected a sequence"},
        Case{"element_not_a_record", "[1]",
             "error: invalid type: integer `1`, expected struct ModInfo"},
        Case{"rating_and_title_missing", list_of(mod_json({{"rating", ""}, {"title", ""}})),
             "error: missing field `title`"},
        Case{"title_in_other_case",
             R"([{"Title":"x","id":1,"description":"","author":"","category":)" + kCategory +
                 R"(,"downloads":0,"rating":1,"version":"","file_size":0,"created_at":""}])",
             "error: missing field `title`"},
        Case{"category_as_string", list_of(mod_with("category", R"("American Truck Simulator")")),
             "error: invalid type: string \"American Truck Simulator\", expected struct "
             "CategoryInfo"},
        Case{
            "category_array_form",
            list_of(mod_with("category", R"([3,"American Truck Simulator","#ff0000","truck",12])")),
            "[" + kModWritten + "]"},
        Case{"category_array_short", list_of(mod_with("category", R"([3,"ATS"])")),
             "error: invalid length 2, expected struct CategoryInfo with 5 elements"},
        Case{"category_field_missing",
             list_of(mod_with("category", R"({"id":3,"name":"n","color":"c","icon":"i"})")),
             "error: missing field `mod_count`"},
        Case{"id_max", list_of(mod_with("id", "4294967295")), written("id", "4294967295")},
        Case{"id_too_big", list_of(mod_with("id", "4294967296")),
             "error: invalid value: integer `4294967296`, expected u32"},
        Case{"id_negative", list_of(mod_with("id", "-1")),
             "error: invalid value: integer `-1`, expected u32"},
        Case{"id_float", list_of(mod_with("id", "7.0")),
             "error: invalid type: floating point `7.0`, expected u32"},
        Case{"id_minus_zero", list_of(mod_with("id", "-0")),
             "error: invalid type: floating point `-0`, expected u32"},
        Case{"id_exponent", list_of(mod_with("id", "1e2")),
             "error: invalid type: floating point `1e2`, expected u32"},
        Case{"id_string", list_of(mod_with("id", R"("7")")),
             "error: invalid type: string \"7\", expected u32"},
        Case{"id_huge_integer_is_float", list_of(mod_with("id", "18446744073709551616")),
             "error: invalid type: floating point `18446744073709551616`, expected u32"},
        Case{"category_id_too_big",
             list_of(
                 mod_with("category",
                          R"({"id":4294967296,"name":"n","color":"c","icon":"i","mod_count":1})")),
             "error: invalid value: integer `4294967296`, expected u32"},
        Case{"file_size_max", list_of(mod_with("file_size", "18446744073709551615")),
             written("file_size", "18446744073709551615")},
        Case{"file_size_negative", list_of(mod_with("file_size", "-5")),
             "error: invalid value: integer `-5`, expected u64"},
        Case{"file_size_float", list_of(mod_with("file_size", "1.5")),
             "error: invalid type: floating point `1.5`, expected u64"},
        Case{"rating_4_7", list_of(mod_with("rating", "4.7")),
             written("rating", "4.699999809265137")},
        Case{"rating_0_1", list_of(mod_with("rating", "0.1")),
             written("rating", "0.10000000149011612")},
        Case{"rating_5", list_of(mod_with("rating", "5")), written("rating", "5.0")},
        Case{"rating_negative_integer", list_of(mod_with("rating", "-2")),
             written("rating", "-2.0")},
        Case{"rating_1e39", list_of(mod_with("rating", "1e39")), written("rating", "null")},
        Case{"rating_minus_1e39", list_of(mod_with("rating", "-1e39")), written("rating", "null")},
        Case{"rating_largest_float", list_of(mod_with("rating", "3.4028235e38")),
             written("rating", "3.4028234663852886e+38")},
        Case{"rating_null", list_of(mod_with("rating", "null")),
             "error: invalid type: null, expected f32"},
        Case{"rating_string", list_of(mod_with("rating", R"("4.5")")),
             "error: invalid type: string \"4.5\", expected f32"},
        Case{"rating_out_of_double_range", list_of(mod_with("rating", "1e400")),
             "error: number overflow parsing '1e400'"},
        Case{
            "keys_in_other_order",
            R"([{"created_at":"2024-01-02","file_size":1024,"version":"1.2","rating":4.5,"downloads":150,"category":)" +
                kCategory + R"(,"author":"ann","description":"A truck","title":"Big Rig","id":7}])",
            "[" + kModWritten + "]"},
        Case{"undeclared_keys_dropped",
             "[" +
                 mod_with("", "").insert(
                     1, R"("main_image_url":"/images/mod-7.png","slug":{"a":[[[]]]},)") +
                 "]",
             "[" + kModWritten + "]"},
        Case{"third_of_three_lacks_created_at",
             "[" + mod_with("", "") + "," + mod_with("", "") + "," + mod_with("created_at", "") +
                 "]",
             "error: missing field `created_at`"},
        Case{"trailing_comma", "[" + mod_with("", "") + ",]", "error: trailing comma"},
        Case{"missing_comma", "[" + mod_with("", "") + " " + mod_with("", "") + "]",
             "error: syntax error while parsing array - unexpected '{'; expected ']'"},
        Case{"second_value", "[]\n[]", "error: trailing characters"}),
    [](const auto& info) { return std::string(info.param.name); });

// The list keeps the reply's order, so ids 3, 1, 2 are not sorted.
TEST(ModListRead, KeepsReplyOrder) {
    std::string body =
        "[" + mod_with("id", "3") + "," + mod_with("id", "1") + "," + mod_with("id", "2") + "]";
    auto list = mod_list_from_body(body);
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].id, 3u);
    EXPECT_EQ((*list)[1].id, 1u);
    EXPECT_EQ((*list)[2].id, 2u);
}

// The stored rating compares equal to the float literal 4.7f. The long decimal in the written
// reply is that same float, widened to a double.
TEST(ModListRead, RatingIsNearestFloat) {
    auto list = mod_list_from_body(list_of(mod_with("rating", "4.7")));
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ((*list)[0].rating, 4.7f);
}

// The 300 levels of nesting are well past the 128 at which a read value is refused. They pass here
// because they belong to an undeclared key.
TEST(ModListRead, UndeclaredValuesMayNestBeyondTheAllowance) {
    // Skipped values use none of the 128 levels.
    std::string deep = std::string(300, '[') + std::string(300, ']');
    auto list =
        mod_list_from_body("[" + mod_with("", "").insert(1, "\"junk\":" + deep + ",") + "]");
    EXPECT_TRUE(list) << list.error();
}

// Only the rating is set; the rest of ModInfo keeps its defaults. Negative infinity and NaN both
// come back as JSON null rather than as a number.
TEST(RecordWrite, InfinityAndNaNBecomeNull) {
    ModInfo m;
    m.rating = -std::numeric_limits<float>::infinity();
    EXPECT_TRUE(serialize_mod_info(m)["rating"].is_null());
    m.rating = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(serialize_mod_info(m)["rating"].is_null());
}

}  // namespace
}  // namespace corvane::cmd
