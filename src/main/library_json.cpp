#include "main/library_json.hpp"

#include <array>
#include <string_view>

#include "main/json_text.hpp"

namespace corvane {
namespace {

constexpr std::array<std::string_view, 12> kModKeys = {
    "id",       "mod_id",         "name",          "description", "author",  "version",
    "category", "category_color", "category_icon", "file_path",   "enabled", "downloaded_at"};

// What a reply object adds to its twelve texts: braces and the comma after it, each
// key with its quotes and colon, the value quotes and the commas between members.
constexpr std::size_t object_overhead() {
    std::size_t n = 3 + 11;
    for (std::string_view key : kModKeys)
        n += key.size() + 3 + 2;
    return n;
}
constexpr std::size_t kObjectOverhead = object_overhead();
static_assert(kObjectOverhead == 174);

}  // namespace

namespace {

// Writes the rows of `mods` (a vector, const or not) and calls `done` with each one
// once it is written.
template <class Mods, class Done>
std::string write_mods(Mods& mods, Done done) {
    // One allocation for the usual case: the texts plus the keys and punctuation (a text
    // that needs escapes makes the string grow once more).
    std::size_t size = 2;
    for (const db::LocalMod& m : mods) {
        size += kObjectOverhead + m.id.size() + m.mod_id.size() + m.name.size() +
                m.description.size() + m.author.size() + m.version.size() + m.category.size() +
                m.category_color.size() + m.category_icon.size() + m.file_path.size() +
                m.enabled.size() + m.downloaded_at.size();
    }
    std::string out;
    out.reserve(size);
    out.push_back('[');
    bool first = true;
    for (auto& m : mods) {
        if (!first)
            out.push_back(',');
        first = false;
        const std::array<const std::string*, 12> values = {
            &m.id,      &m.mod_id,       &m.name,           &m.description,   &m.author,
            &m.version, &m.category,     &m.category_color, &m.category_icon, &m.file_path,
            &m.enabled, &m.downloaded_at};
        out.push_back('{');
        for (std::size_t k = 0; k < values.size(); ++k) {
            if (k)
                out.push_back(',');
            out.push_back('"');
            out.append(kModKeys[k]);
            out.append("\":");
            append_json_string(out, *values[k]);
        }
        out.push_back('}');
        done(m);
    }
    out.push_back(']');
    return out;
}

}  // namespace

std::string library_json(const std::vector<db::LocalMod>& mods) {
    return write_mods(mods, [](const db::LocalMod&) {});
}

std::string library_json(std::vector<db::LocalMod>&& mods) {
    std::vector<db::LocalMod> rows = std::move(mods);
    std::string out = write_mods(rows, [](db::LocalMod& m) { m = db::LocalMod(); });
    return out;
}

std::string library_json(const std::vector<db::CategorySetting>& settings) {
    std::string out;
    out.push_back('[');
    bool first = true;
    for (const db::CategorySetting& s : settings) {
        if (!first)
            out.push_back(',');
        first = false;
        out.append("{\"category_name\":");
        append_json_string(out, s.category_name);
        out.append(",\"download_path\":");
        append_json_string(out, s.download_path);
        out.push_back('}');
    }
    out.push_back(']');
    return out;
}

}  // namespace corvane
