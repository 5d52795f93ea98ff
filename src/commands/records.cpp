/*
 * Gives each record function a fixed answer: both body readers fail with "not available yet", the
 * writers return an empty JSON object, and mod_list_to_value returns an empty array.
 */
#include "commands/records.hpp"

namespace corvane::cmd {

Expected<SiteInfo> site_info_from_body(std::string_view) { return fail("not available yet"); }
Expected<std::vector<ModInfo>> mod_list_from_body(std::string_view) {
    return fail("not available yet");
}
Json site_info_to_value(SiteInfo) { return Json::object(); }
Json serialize_category_info(const CategoryInfo&) { return Json::object(); }
Json serialize_mod_info(const ModInfo&) { return Json::object(); }
Json mod_list_to_value(std::vector<ModInfo>) { return Json::array(); }

}  // namespace corvane::cmd
