#pragma once

#include <asio/awaitable.hpp>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "framework/expected.hpp"

namespace corvane::cmd {

// Shows the system's folder dialog for the page of `window`; none when the user
// cancels. Never fails.
asio::awaitable<Expected<std::optional<std::string>>> select_folder(fw::WindowHandle window);

}  // namespace corvane::cmd
