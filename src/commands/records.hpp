// Typed records of the catalogue's replies, read straight from the body bytes and
// written back as insertion-ordered JSON objects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/expected.hpp"
#include "framework/json.hpp"

namespace corvane::cmd {

struct SiteInfo {
    std::string site_name;
    std::optional<std::string> site_description;
    std::optional<std::string> site_url;
    std::optional<std::string> version;
};

struct CategoryInfo {
    std::uint32_t id = 0;
    std::string name;
    std::string color;
    std::string icon;
    std::uint32_t mod_count = 0;
};

struct ModInfo {
    std::uint32_t id = 0;
    std::string title;
    std::string description;
    std::string author;
    CategoryInfo category;
    std::uint32_t downloads = 0;
    float rating = 0;
    std::string version;
    std::uint64_t file_size = 0;
    std::string created_at;
};

// The whole body must hold exactly one value with JSON white space around it
// (http/json_body.hpp). The records themselves nest three levels at most (the list, a
// mod, its category); values of keys they do not declare are skipped unread and may
// nest deeper. Errors carry the reader's line/column suffix.
Expected<SiteInfo> site_info_from_body(std::string_view body);
Expected<std::vector<ModInfo>> mod_list_from_body(std::string_view body);

Json site_info_to_value(SiteInfo info);
Json serialize_category_info(const CategoryInfo& info);
Json serialize_mod_info(const ModInfo& info);

}  // namespace corvane::cmd
