// The embedded asset table, generated at build time from ui/dist: every file stored
// Brotli-compressed under its path ("/index.html", "/assets/...", "/icon.ico", ...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "framework/app.hpp"

namespace corvane::assets {

// The plain bytes of the file stored under exactly `path`, in a new buffer; none when
// no such entry exists or its bytes fail to decompress.
std::optional<std::vector<std::uint8_t>> lookup(std::string_view path);

// Every stored path, in stored order.
std::vector<std::string_view> paths();

// The first (smallest) image of "/icon.ico", decoded at build time.
fw::Icon default_window_icon();

// A complete Brotli stream decoded in 4096-byte steps; none when it is corrupt,
// truncated or followed by stray bytes. No copy is cached: each call decodes afresh.
std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> stored);

namespace detail {

// One entry of the generated table; the table is sorted by path, byte for byte.
struct StoredFile {
    std::string_view path;
    const std::uint8_t* data;
    std::size_t stored_size;
    std::size_t plain_size;
};

// Defined in the generated source.
std::span<const StoredFile> stored_files();

}  // namespace detail

}  // namespace corvane::assets
