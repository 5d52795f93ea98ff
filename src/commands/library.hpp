// The five library commands: each awaits one store routine and passes its result on.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "database/store.hpp"

namespace corvane::cmd {

// The listing handed row by row to `sink`; yields the number of rows.
asio::awaitable<Expected<std::size_t>> get_local_mods(db::LocalModSink sink);
asio::awaitable<Status> toggle_mod_status(std::uint32_t mod_id, bool enabled);
asio::awaitable<Status> delete_mod(std::uint32_t mod_id);
asio::awaitable<Status> save_category_setting(std::string category_name, std::string download_path);
asio::awaitable<Expected<std::vector<db::CategorySetting>>> get_category_settings();

}  // namespace corvane::cmd
