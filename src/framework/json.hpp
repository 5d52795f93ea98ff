// Every JSON value of the system keeps its object keys in insertion order, so the
// catalogue's replies reach the page exactly as they came.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace corvane {

using Json = nlohmann::ordered_json;

// Serialises without ever throwing: bytes that are not UTF-8 (file names, OS error
// texts) become U+FFFD instead of aborting a reply.
inline std::string to_json_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace corvane
