#include "commands/folder.hpp"

namespace corvane::cmd {

asio::awaitable<Expected<std::optional<std::string>>> select_folder() {
    co_return fail("select_folder is not available yet");
}

}  // namespace corvane::cmd
