// The catalogue's records written back as insertion-ordered JSON values.
#include <cmath>
#include <utility>

#include "commands/records.hpp"

namespace corvane::cmd {
namespace {

Json text_value(const std::optional<std::string>& s) {
    return s ? Json(*s) : Json(nullptr);
}

Json float_value(float f) {
    if (!std::isfinite(f))
        return Json(nullptr);
    return Json(static_cast<double>(f));
}

// Adds "category" to a mod object being built.
void serialize_mod_category_field(Json& object, const CategoryInfo& category) {
    object.emplace("category", serialize_category_info(category));
}

}  // namespace

Json site_info_to_value(SiteInfo info) {
    Json o = Json::object();
    o.emplace("site_name", std::move(info.site_name));
    o.emplace("site_description", text_value(info.site_description));
    o.emplace("site_url", text_value(info.site_url));
    o.emplace("version", text_value(info.version));
    return o;
}

Json serialize_category_info(const CategoryInfo& info) {
    Json o = Json::object();
    o.emplace("id", info.id);
    o.emplace("name", info.name);
    o.emplace("color", info.color);
    o.emplace("icon", info.icon);
    o.emplace("mod_count", info.mod_count);
    return o;
}

Json serialize_mod_info(const ModInfo& info) {
    Json o = Json::object();
    o.emplace("id", info.id);
    o.emplace("title", info.title);
    o.emplace("description", info.description);
    o.emplace("author", info.author);
    serialize_mod_category_field(o, info.category);
    o.emplace("downloads", info.downloads);
    o.emplace("rating", float_value(info.rating));
    o.emplace("version", info.version);
    o.emplace("file_size", info.file_size);
    o.emplace("created_at", info.created_at);
    return o;
}

Json mod_list_to_value(std::vector<ModInfo> list) {
    Json a = Json::array();
    auto& elements = a.get_ref<Json::array_t&>();
    elements.reserve(list.size());
    for (const ModInfo& m : list)
        elements.push_back(serialize_mod_info(m));
    return a;
}

}  // namespace corvane::cmd
