#pragma once

#include <asio/awaitable.hpp>
#include <optional>
#include <string>

#include "framework/expected.hpp"

namespace corvane::cmd {

// Shows the system's folder dialog; none when the user cancels. Never fails.
asio::awaitable<Expected<std::optional<std::string>>> select_folder();

}  // namespace corvane::cmd
