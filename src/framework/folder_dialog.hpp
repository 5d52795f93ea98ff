#pragma once

#include <asio/awaitable.hpp>
#include <optional>
#include <string>

namespace corvane::fw {

// Shows a folder dialog with this title, not attached to any window, on the main
// thread; the calling coroutine is suspended (no worker is held) until the user
// chooses or cancels. Bytes of the path that are not UTF-8 become U+FFFD.
asio::awaitable<std::optional<std::string>> pick_folder(std::string title);

}  // namespace corvane::fw
