#include "commands/catalogue.hpp"

namespace corvane::cmd {

asio::awaitable<Expected<SiteInfo>> get_site_info() {
    co_return fail("get_site_info is not available yet");
}
asio::awaitable<Expected<Json>> get_mods(std::uint32_t, std::uint32_t, std::optional<std::string>) {
    co_return fail("get_mods is not available yet");
}
asio::awaitable<Expected<Json>> get_categories() {
    co_return fail("get_categories is not available yet");
}
asio::awaitable<Expected<std::vector<ModInfo>>> search_mods(std::string, std::uint32_t,
                                                            std::uint32_t) {
    co_return fail("search_mods is not available yet");
}

}  // namespace corvane::cmd
