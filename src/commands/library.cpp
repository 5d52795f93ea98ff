#include "commands/library.hpp"

namespace corvane::cmd {

asio::awaitable<Expected<std::vector<db::LocalMod>>> get_local_mods() {
    co_return fail("get_local_mods is not available yet");
}
asio::awaitable<Status> toggle_mod_status(std::uint32_t, bool) {
    co_return fail("toggle_mod_status is not available yet");
}
asio::awaitable<Status> delete_mod(std::uint32_t) {
    co_return fail("delete_mod is not available yet");
}
asio::awaitable<Status> save_category_setting(std::string, std::string) {
    co_return fail("save_category_setting is not available yet");
}
asio::awaitable<Expected<std::vector<db::CategorySetting>>> get_category_settings() {
    co_return fail("get_category_settings is not available yet");
}

}  // namespace corvane::cmd
