// Small text helpers of the store: UTF-8 checks and JSON string output.
#pragma once

#include <string>
#include <string_view>

namespace corvane::db {

bool is_valid_utf8(std::string_view text);

// Appends `text` as a JSON string literal (quotes included), the way nlohmann's
// serializer writes one: `"` `\` and control characters escaped, other characters as
// they are, and every ill-formed UTF-8 sequence replaced by U+FFFD.
void append_json_string(std::string& out, std::string_view text);

}  // namespace corvane::db
