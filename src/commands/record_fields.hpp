// The fields of each catalogue record, listed once: one row per field, {name, member},
// in the order the record's array form lists them and its JSON object is written. The
// member's type is the field's kind. The reader, the writer and the required-field
// check all work from these rows, so adding a field is adding one row.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "commands/records.hpp"

namespace corvane::cmd {

// In the order of Field::Member's alternatives: a field's kind is its member's index.
enum class FieldType : std::uint8_t { Text, OptText, U32, U64, F32, Category };

template <class R>
struct Field {
    using Member =
        std::variant<std::string R::*, std::optional<std::string> R::*, std::uint32_t R::*,
                     std::uint64_t R::*, float R::*, CategoryInfo R::*>;
    const char* name;
    Member member;

    constexpr FieldType kind() const { return static_cast<FieldType>(member.index()); }
    // An object must hold every field but the optional texts.
    constexpr bool required() const { return kind() != FieldType::OptText; }
};

template <class R>
struct RecordFields;  // defined for each record below: `name` and `fields`

template <>
struct RecordFields<SiteInfo> {
    static constexpr const char* name = "SiteInfo";
    static constexpr auto fields = std::to_array<Field<SiteInfo>>({
        {"site_name", &SiteInfo::site_name},
        {"site_description", &SiteInfo::site_description},
        {"site_url", &SiteInfo::site_url},
        {"version", &SiteInfo::version},
    });
};

template <>
struct RecordFields<CategoryInfo> {
    static constexpr const char* name = "CategoryInfo";
    static constexpr auto fields = std::to_array<Field<CategoryInfo>>({
        {"id", &CategoryInfo::id},
        {"name", &CategoryInfo::name},
        {"color", &CategoryInfo::color},
        {"icon", &CategoryInfo::icon},
        {"mod_count", &CategoryInfo::mod_count},
    });
};

template <>
struct RecordFields<ModInfo> {
    static constexpr const char* name = "ModInfo";
    static constexpr auto fields = std::to_array<Field<ModInfo>>({
        {"id", &ModInfo::id},
        {"title", &ModInfo::title},
        {"description", &ModInfo::description},
        {"author", &ModInfo::author},
        {"category", &ModInfo::category},
        {"downloads", &ModInfo::downloads},
        {"rating", &ModInfo::rating},
        {"version", &ModInfo::version},
        {"file_size", &ModInfo::file_size},
        {"created_at", &ModInfo::created_at},
    });
};

// Position of a key among the record's fields, or -1 when it is none of them. Exact,
// case-sensitive: "ID" is another key than "id".
template <class R>
int field_index(std::string_view key) {
    const auto& fields = RecordFields<R>::fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (key == fields[i].name)
            return static_cast<int>(i);
    }
    return -1;
}

}  // namespace corvane::cmd
