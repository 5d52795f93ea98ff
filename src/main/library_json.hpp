// The JSON text of the library replies, written straight from the store's rows: arrays
// of objects whose values are all strings.
#pragma once

#include <string>
#include <vector>

#include "database/store.hpp"

namespace corvane {

std::string library_json(const std::vector<db::LocalMod>& mods);
// The same text; each row's texts are released once written, so that a large listing
// does not hold its rows and their whole text at the same time.
std::string library_json(std::vector<db::LocalMod>&& mods);
std::string library_json(const std::vector<db::CategorySetting>& settings);

}  // namespace corvane
