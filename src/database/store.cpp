#include "database/store.hpp"

namespace corvane::db {

std::string to_reply_json(const std::vector<LocalMod>&) { return "[]"; }
std::string to_reply_json(const std::vector<CategorySetting>&) { return "[]"; }

}  // namespace corvane::db
