#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "framework/app.hpp"
#include "framework/expected.hpp"

namespace corvane::cmd {

// Streams one mod file into its category's folder (or the default mods folder), sends
// "download-progress" after every chunk, records the mod in the library and answers
// with the saved file's path.
asio::awaitable<Expected<std::string>> download_mod(
    std::uint32_t mod_id, std::string api_key, std::string mod_name, std::string mod_description,
    std::string mod_author, std::string mod_category, std::string mod_category_color,
    std::string mod_category_icon, fw::AppHandle app);

}  // namespace corvane::cmd
