// Whether text is UTF-8, by the one rule the JSON writer applies.
#pragma once

#include <string_view>

namespace corvane::db {

bool is_valid_utf8(std::string_view text);

}  // namespace corvane::db
