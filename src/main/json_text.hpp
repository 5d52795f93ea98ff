// Writing JSON text straight from our own values, for replies too large to go through
// a JSON tree first.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// Appends `text` as a JSON string literal (quotes included), the way nlohmann's
// serializer writes one: `"` `\` and control characters escaped, other characters as
// they are, and every ill-formed UTF-8 sequence replaced by U+FFFD.
void append_json_string(std::string& out, std::string_view text);

}  // namespace corvane
