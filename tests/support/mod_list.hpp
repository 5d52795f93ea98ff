// The search list as one tree: what the tests compare the search reply with and read
// records back from. The app writes that list one record at a time instead
// (main/reply.hpp): a tree of the whole list costs several times its text.
#pragma once

#include <vector>

#include "commands/records.hpp"
#include "framework/json.hpp"

namespace corvane::test {

inline Json mod_list_to_value(std::vector<cmd::ModInfo> list) {
    Json a = Json::array();
    auto& elements = a.get_ref<Json::array_t&>();
    elements.reserve(list.size());
    for (const cmd::ModInfo& m : list)
        elements.push_back(cmd::serialize_mod_info(m));
    return a;
}

}  // namespace corvane::test
