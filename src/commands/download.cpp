#include "commands/download.hpp"

namespace corvane::cmd {

asio::awaitable<Expected<std::string>> download_mod(std::uint32_t, std::string, std::string,
                                                    std::string, std::string, std::string,
                                                    std::string, std::string, fw::AppHandle) {
    co_return fail("download_mod is not available yet");
}

}  // namespace corvane::cmd
