/*
 * Builds the library replies' JSON directly from store rows. library_json writes all category
 * settings as one array. LibraryParts takes mod rows one at a time: the constructor opens the
 * first part, each add appends a row and sends the part once it reaches the mark, and finish
 * closes and returns whatever is left. append_mod writes each row as an object whose keys and
 * values are paired by index.
 */
#include "main/library_json.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "main/json_text.hpp"

namespace corvane {
namespace {

// Index k names the field at index k of the values array in append_mod, so both lists must keep
// the same order.
constexpr std::array<std::string_view, 12> kModKeys = {
    "id",       "mod_id",         "name",          "description", "author",  "version",
    "category", "category_color", "category_icon", "file_path",   "enabled", "downloaded_at"};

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

// A size above 1 means the part holds more than its opening bracket. The mark is checked after the
// row is added, so a part can run over it. For example, with part_bytes 1000, a part at 900 plus a
// 300-byte row reaches 1200 and is sent as 1201 bytes, inside the 1250 reserved.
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

// If the last add has just sent a part, this returns an empty array, "[]".
std::string LibraryParts::finish() {
    part_.push_back(']');
    return std::move(part_);
}

}  // namespace corvane
