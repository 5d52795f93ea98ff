/*
 * Describes the fields of the site, mod and category records as parallel tables of JSON key names
 * and field types, handed out through fields_of as one static RecordFields each, with a matcher
 * that turns a key into its field position.
 */
#include "commands/record_fields.hpp"

#include <array>
#include <cstddef>

namespace corvane::cmd {
namespace {

// Names and types pair by index: entry i of a names table describes the same field as entry i of
// its types table, so both change together.
constexpr std::array<const char*, 4> kSiteFields{"site_name", "site_description", "site_url",
                                                 "version"};
constexpr std::array<FieldType, 4> kSiteTypes{FieldType::Text, FieldType::OptText,
                                              FieldType::OptText, FieldType::OptText};

constexpr std::array<const char*, 10> kModFields{"id",        "title",     "description", "author",
                                                 "category",  "downloads", "rating",      "version",
                                                 "file_size", "created_at"};
constexpr std::array<FieldType, 10> kModTypes{
    FieldType::U32, FieldType::Text, FieldType::Text, FieldType::Text, FieldType::Category,
    FieldType::U32, FieldType::F32,  FieldType::Text, FieldType::U64,  FieldType::Text};

constexpr std::array<const char*, 5> kCategoryFields{"id", "name", "color", "icon", "mod_count"};
constexpr std::array<FieldType, 5> kCategoryTypes{FieldType::U32, FieldType::Text, FieldType::Text,
                                                  FieldType::Text, FieldType::U32};

// Answers 1 for the first name and N for the last, or 0 for a key matching none; for example
// "rating" in kModFields gives 7.
template <std::size_t N>
int match_field(const std::array<const char*, N>& names, std::string_view key) {
    for (std::size_t i = 0; i < N; ++i) {
        if (key == names[i])
            return static_cast<int>(i) + 1;
    }
    return 0;
}

int match_site_info_field(std::string_view key) {
    return match_field(kSiteFields, key);
}
int match_mod_info_field(std::string_view key) {
    return match_field(kModFields, key);
}
int match_category_info_field(std::string_view key) {
    return match_field(kCategoryFields, key);
}

}  // namespace

// Each description is built once, on first call, and the same reference is returned after; the
// count and mask follow the table sizes: 0x3ff sets ten bits for the ten mod fields and 0x1f five
// for categories, while site sets only bit 0, site_name, its one Text field.
const RecordFields& fields_of(Rec r) {
    static const RecordFields site{"struct SiteInfo",
                                   "struct SiteInfo with 4 elements",
                                   4,
                                   kSiteFields.data(),
                                   kSiteTypes.data(),
                                   0x1,
                                   &match_site_info_field};
    static const RecordFields mod{"struct ModInfo",
                                  "struct ModInfo with 10 elements",
                                  10,
                                  kModFields.data(),
                                  kModTypes.data(),
                                  0x3ff,
                                  &match_mod_info_field};
    static const RecordFields category{"struct CategoryInfo",
                                       "struct CategoryInfo with 5 elements",
                                       5,
                                       kCategoryFields.data(),
                                       kCategoryTypes.data(),
                                       0x1f,
                                       &match_category_info_field};
    switch (r) {
        case Rec::Site:
            return site;
        case Rec::Mod:
            return mod;
        // Any value other than Site or Mod gets the category description.
        default:
            return category;
    }
}

}  // namespace corvane::cmd
