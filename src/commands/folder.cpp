/*
 * Shows the system folder dialog titled "Select Download Folder" and passes on what
 * fw::pick_folder answers.
 */
#include "commands/folder.hpp"

#include "framework/folder_dialog.hpp"

namespace corvane::cmd {

asio::awaitable<Expected<std::optional<std::string>>> select_folder(fw::WindowHandle window) {
    co_return co_await fw::pick_folder(std::move(window), "Select Download Folder");
}

}  // namespace corvane::cmd
