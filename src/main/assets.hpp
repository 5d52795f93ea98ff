// The embedded asset table, generated at build time from ui/dist: every file stored
// Brotli-compressed under its path ("/index.html", "/assets/...", "/icon.ico", ...).
#pragma once

#include <cstdint>
#include <optional>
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

}  // namespace corvane::assets
