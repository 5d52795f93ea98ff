// Small text helpers of the store.
#pragma once

#include <string_view>

namespace corvane::db {

bool is_valid_utf8(std::string_view text);

}  // namespace corvane::db
