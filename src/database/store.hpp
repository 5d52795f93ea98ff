// The local library store: the mods the user downloaded and the per-category download
// folders. Every routine reads the pool from the process-wide slot and fails with
// "Database not initialized" (printing nothing) while the slot is empty; SQL failures
// are the access layer's display texts, unchanged.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/expected.hpp"

namespace corvane::db {

// One row of `mods` as the page sees it: twelve texts. NULL columns are empty texts.
struct LocalMod {
    std::string id;
    std::string mod_id;
    std::string name;
    std::string description;
    std::string author;
    std::string version;
    std::string category;
    std::string category_color;
    std::string category_icon;
    std::string file_path;
    std::string enabled;  // "true" or "false"
    std::string downloaded_at;
};

// The values `insert_mod` writes into one row of `mods`; the table itself gives `id`,
// `enabled` and `downloaded_at`.
struct ModRow {
    std::uint32_t mod_id = 0;
    std::string name;
    std::string description;
    std::string author;
    std::string version;
    std::string category;
    std::string category_color;
    std::string category_icon;
    std::string file_path;
};

struct CategorySetting {
    std::string category_name;
    std::string download_path;
};

// Takes each row of a listing as it is read, on the database's thread; it may move the
// texts out. A failure it returns stops the listing and becomes its error.
using LocalModSink = std::function<Status(LocalMod&)>;

// The library, newest first, handed row by row to `sink`; yields the number of rows.
// A large library is then never held whole, neither as rows nor as reply text.
asio::awaitable<Expected<std::size_t>> list_local_mods(LocalModSink sink);
asio::awaitable<Status> set_mod_enabled(std::uint32_t mod_id, bool enabled);
// Deletes the mod's row, then its file, unless another mod's row still names that file.
asio::awaitable<Status> remove_mod(std::uint32_t mod_id);
asio::awaitable<Status> insert_mod(ModRow row);

asio::awaitable<Status> store_category_setting(std::string category_name,
                                               std::string download_path);
asio::awaitable<Expected<std::vector<CategorySetting>>> fetch_category_settings();

}  // namespace corvane::db
