// Placeholder until the asset generator lands.
#include "main/assets.hpp"

namespace corvane::assets {
std::optional<std::vector<std::uint8_t>> lookup(std::string_view) { return std::nullopt; }
std::vector<std::string_view> paths() { return {}; }
fw::Icon default_window_icon() { return {}; }
}  // namespace corvane::assets
