#include "database/utf8.hpp"

#include <string>

#include "framework/json.hpp"

namespace corvane::db {

// The JSON library refuses to write ill-formed UTF-8 with its strict handler, which
// makes it the one place that decides what valid text is.
bool is_valid_utf8(std::string_view text) {
    try {
        (void)Json(std::string(text)).dump();
        return true;
    } catch (const Json::type_error&) {
        return false;
    }
}

}  // namespace corvane::db
