// CommandResult to JSON: a value becomes its JSON form, an error text a JSON string
// holding the text unchanged. Turning a value into JSON cannot fail, and every text
// here is one JSON value by construction, which the reply says: it comes from a
// serializer of ours, or it is a catalogue reply that the HTTP client's reader checked.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands/catalogue.hpp"
#include "commands/records.hpp"
#include "database/store.hpp"
#include "framework/app.hpp"
#include "framework/expected.hpp"
#include "framework/json.hpp"
#include "main/library_json.hpp"

namespace corvane {

// JSON text our own code wrote, passed on as it is.
struct JsonText {
    std::string text;
};
inline std::string reply_json(JsonText&& v) {
    return std::move(v.text);
}

// Moved, never copied: the text is as large as the catalogue's reply.
inline std::string reply_json(cmd::CatalogueJson&& v) {
    return std::move(v.text);
}

inline std::string reply_json(const Unit&) {
    return "null";
}
inline std::string reply_json(const Json& v) {
    return to_json_text(v);
}
inline std::string reply_json(const std::string& s) {
    return to_json_text(Json(s));
}
inline std::string reply_json(const std::optional<std::string>& s) {
    return s ? reply_json(*s) : std::string("null");
}
inline std::string reply_json(const cmd::SiteInfo& v) {
    return to_json_text(cmd::site_info_to_value(v));
}
// The list's text written one record at a time, each released once written: a tree of
// the whole list would cost several times the text.
inline std::string reply_json(std::vector<cmd::ModInfo>&& v) {
    std::string out = "[";
    for (cmd::ModInfo& m : v) {
        if (out.size() > 1)
            out.push_back(',');
        out += to_json_text(cmd::serialize_mod_info(m));
        m = {};
    }
    out.push_back(']');
    return out;
}
inline std::string reply_json(const std::vector<db::CategorySetting>& v) {
    return library_json(v);
}

// Hands the value over, so that a large one is released while its text is written.
template <class T>
fw::Reply to_reply(Expected<T>&& result) {
    if (result)
        return {true, reply_json(std::move(result).value()), fw::JsonSource::serializer};
    return {false, reply_json(result.error()), fw::JsonSource::serializer};
}

}  // namespace corvane
