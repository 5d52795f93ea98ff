// The four catalogue reads. Each builds its own HTTP client, sends one GET and answers
// with what the body holds, whatever the status.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/records.hpp"

namespace corvane::cmd {

// A reply's JSON value as the text of the body it came in, checked by the HTTP client's
// reader and without the white space between tokens (http/json_body.hpp): what the page
// parses from it is the value the catalogue sent. No tree is built on the way, so a
// reply costs about its own size, however its value is shaped.
struct CatalogueJson {
    std::string text;
};

asio::awaitable<Expected<SiteInfo>> get_site_info();
asio::awaitable<Expected<CatalogueJson>> get_mods(std::uint32_t page, std::uint32_t limit,
                                                  std::optional<std::string> category);
asio::awaitable<Expected<CatalogueJson>> get_categories();
asio::awaitable<Expected<std::vector<ModInfo>>> search_mods(std::string query, std::uint32_t page,
                                                            std::uint32_t limit);

}  // namespace corvane::cmd
