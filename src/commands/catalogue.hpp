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

asio::awaitable<Expected<SiteInfo>> get_site_info();
asio::awaitable<Expected<Json>> get_mods(std::uint32_t page, std::uint32_t limit,
                                         std::optional<std::string> category);
asio::awaitable<Expected<Json>> get_categories();
asio::awaitable<Expected<std::vector<ModInfo>>> search_mods(std::string query, std::uint32_t page,
                                                            std::uint32_t limit);

}  // namespace corvane::cmd
