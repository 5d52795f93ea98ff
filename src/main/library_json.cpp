#include "main/library_json.hpp"

#include <array>
#include <string_view>
#include <utility>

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

void append_mod(std::string& out, const db::LocalMod& m) {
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
}

}  // namespace

std::string library_json(const std::vector<db::LocalMod>& mods) {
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
    for (const db::LocalMod& m : mods) {
        if (out.size() > 1)
            out.push_back(',');
        append_mod(out, m);
    }
    out.push_back(']');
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

LibraryParts::LibraryParts(std::size_t part_bytes, std::function<void(std::string)> send)
    : part_bytes_(part_bytes), send_(std::move(send)) {
    open();
}

void LibraryParts::open() {
    part_.clear();
    // Room for the last row past the mark, so that a part is one allocation.
    part_.reserve(part_bytes_ + part_bytes_ / 4);
    part_.push_back('[');
}

void LibraryParts::add(const db::LocalMod& mod) {
    if (part_.size() > 1)
        part_.push_back(',');
    append_mod(part_, mod);
    if (part_.size() >= part_bytes_) {
        part_.push_back(']');
        send_(std::move(part_));
        open();
    }
}

std::string LibraryParts::finish() {
    part_.push_back(']');
    return std::move(part_);
}

}  // namespace corvane
