// The four catalogue reads. Each builds its own HTTP client, sends one GET to the
// catalogue of `settings` and answers with what the body holds, whatever the status.
// `settings` must outlive the read.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/records.hpp"
#include "commands/settings.hpp"

namespace corvane::cmd {

// A reply's JSON value as the text of the body it came in, checked by the HTTP client's
// reader and without the white space between tokens (http/json_body.hpp): what the page
// parses from it is the value the catalogue sent. No tree is built on the way, so a
// reply costs about its own size, however its value is shaped.
struct CatalogueJson {
    std::string text;
};

asio::awaitable<Expected<SiteInfo>> get_site_info(const Settings& settings);
asio::awaitable<Expected<CatalogueJson>> get_mods(const Settings& settings, std::uint32_t page,
                                                  std::uint32_t limit,
                                                  std::optional<std::string> category);
asio::awaitable<Expected<CatalogueJson>> get_categories(const Settings& settings);
asio::awaitable<Expected<std::vector<ModInfo>>> search_mods(const Settings& settings,
                                                            std::string query, std::uint32_t page,
                                                            std::uint32_t limit);

}  // namespace corvane::cmd
