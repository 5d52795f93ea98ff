#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "commands/settings.hpp"
#include "framework/app.hpp"
#include "framework/expected.hpp"

namespace corvane::cmd {

// One download as the page asks for it. The texts are stored in the library row as they
// stand; `mod_category` also chooses the category's download folder.
struct ModDownload {
    std::uint32_t mod_id = 0;
    std::string api_key;  // sent as "X-API-Key" on both requests
    std::string mod_name;
    std::string mod_description;
    std::string mod_author;
    std::string mod_category;
    std::string mod_category_color;
    std::string mod_category_icon;
};

// Streams one mod file from the catalogue of `settings` into its category's folder (or
// the default mods folder), sends "download-progress" after every chunk, records the mod
// in the library and answers with the saved file's path. `settings` must outlive the
// download.
asio::awaitable<Expected<std::string>> download_mod(const Settings& settings, ModDownload mod,
                                                    fw::AppHandle app);

}  // namespace corvane::cmd
