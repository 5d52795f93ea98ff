// The catalogue's records written back as insertion-ordered JSON values.
#include <cmath>
#include <utility>
#include <variant>

#include "commands/record_fields.hpp"
#include "commands/records.hpp"

namespace corvane::cmd {
namespace {

// An absent text becomes null, so its key is still written, never left out.
Json text_value(const std::optional<std::string>& s) {
    return s ? Json(*s) : Json(nullptr);
}

// JSON has no infinity or NaN, so a rating such as the infinity from reading 1e39 is written as
// null.
Json float_value(float f) {
    if (!std::isfinite(f))
        return Json(nullptr);
    return Json(static_cast<double>(f));
}

Json field_value(const std::string& s) {
    return Json(s);
}
Json field_value(const std::optional<std::string>& s) {
    return text_value(s);
}
Json field_value(std::uint32_t n) {
    return Json(n);
}
Json field_value(std::uint64_t n) {
    return Json(n);
}
Json field_value(float f) {
    return float_value(f);
}
// A mod's category is written as a nested object with its own rows.
Json field_value(const CategoryInfo& c) {
    return serialize_category_info(c);
}

// The record's fields in the order of its rows.
template <class R>
Json record_value(const R& record) {
    // Keys go in row order, the same order the reader's array form expects.
    Json o = Json::object();
    for (const Field<R>& row : RecordFields<R>::fields)
        std::visit([&](auto member) { o.emplace(row.name, field_value(record.*member)); },
                   row.member);
    return o;
}

}  // namespace

Json site_info_to_value(SiteInfo info) {
    return record_value(info);
}

Json serialize_category_info(const CategoryInfo& info) {
    return record_value(info);
}

Json serialize_mod_info(const ModInfo& info) {
    return record_value(info);
}

}  // namespace corvane::cmd
