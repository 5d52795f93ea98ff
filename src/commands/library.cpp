/*
 * Passes each library command straight to its store routine in the db namespace and hands on the
 * result unchanged; arguments are moved in, so each command owns its strings and sink until the
 * store takes them.
 */
#include "commands/library.hpp"

#include <utility>

namespace corvane::cmd {

asio::awaitable<Expected<std::size_t>> get_local_mods(db::LocalModSink sink) {
    co_return co_await db::list_local_mods(std::move(sink));
}

asio::awaitable<Status> toggle_mod_status(std::uint32_t mod_id, bool enabled) {
    co_return co_await db::set_mod_enabled(mod_id, enabled);
}

asio::awaitable<Status> delete_mod(std::uint32_t mod_id) {
    co_return co_await db::remove_mod(mod_id);
}

// The name and path reach the store as given, with no check on either here.
asio::awaitable<Status> save_category_setting(std::string category_name,
                                              std::string download_path) {
    co_return co_await db::store_category_setting(std::move(category_name),
                                                  std::move(download_path));
}

asio::awaitable<Expected<std::vector<db::CategorySetting>>> get_category_settings() {
    co_return co_await db::fetch_category_settings();
}

}  // namespace corvane::cmd
