// Sample catalogue content of our own invention: a few games as categories and some
// dozens of mods, each with a picture and a generated file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::catalogue {

struct Category {
    std::uint32_t id;
    std::string name;
    std::string color;
    std::string icon;
    std::string image_stem;  // pictures of its mods: images/<stem>-<1..3>.png
};

struct Mod {
    std::uint32_t id;
    std::string title;
    std::string slug;
    std::string description;
    std::string author;
    std::string version;
    std::uint32_t category;  // index into categories()
    double rating;
    std::uint32_t downloads;
    std::uint64_t file_size;
    std::string created_at;
    int picture;  // 1..3
};

const std::vector<Category>& categories();
// The largest file is exactly max_file_size; the others range from a few KB up to it.
std::vector<Mod> make_mods(std::uint64_t max_file_size);

}  // namespace corvane::catalogue
