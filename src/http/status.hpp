// Standard reason phrases of HTTP status codes.
#pragma once

#include <string>
#include <string_view>

namespace corvane::http {

// The phrase of a status code, or an empty view for a code without a standard one.
std::string_view reason_phrase(int code);

// The code, a blank and its phrase ("404 Not Found"); "<unknown status code>" after the
// code when it has no standard phrase.
std::string status_text(int code);

}  // namespace corvane::http
