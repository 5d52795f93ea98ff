// Reply text in the charset its content type names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::http {

// ASCII letters compared without case, as header names and charset labels are.
bool iequals(std::string_view a, std::string_view b);

// The charset parameter of a content-type value, unquoted.
std::optional<std::string> charset_of(std::string_view content_type);

// Decodes to UTF-8; bytes that do not decode become U+FFFD, as a browser would show them.
// A charset iconv does not know is read as UTF-8.
std::string decode_text(std::string_view bytes, const std::string& charset);

}  // namespace corvane::http
