#pragma once

#include <asio/awaitable.hpp>
#include <optional>
#include <string>

#include "framework/app.hpp"

namespace corvane::fw {

// Shows a folder dialog with this title, not attached to any window, on the main
// thread of the application `window` belongs to; the calling coroutine is suspended (no
// worker is held) until the user chooses or cancels. A chosen name that is not valid
// UTF-8 is no choice, and so is any choice once the application is gone.
asio::awaitable<std::optional<std::string>> pick_folder(WindowHandle window, std::string title);

}  // namespace corvane::fw
