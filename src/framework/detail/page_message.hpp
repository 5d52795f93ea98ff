// The checks of a page message before the bridge acts on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "framework/json.hpp"

namespace corvane::fw {

// The member `key` of a message as an unsigned 32-bit number; none when it is missing
// or anything else.
std::optional<std::uint32_t> as_u32(const Json& msg, std::string_view key);

// Compares without an early exit, so timing tells nothing about the key.
bool same_key(std::string_view a, std::string_view b);

}  // namespace corvane::fw
