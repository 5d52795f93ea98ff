// The checks of a page message before the bridge acts on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/json.hpp"

namespace corvane::fw {

// The framework's own members of a message: what to run, and the page functions that
// get the answer.
struct Envelope {
    std::string cmd;
    std::uint32_t callback = 0;
    std::uint32_t error = 0;
};

// The envelope of a message that is an object with a string `cmd` and unsigned 32-bit
// `callback` and `error`; none for anything else.
std::optional<Envelope> read_envelope(const Json& msg);

// Whether the message's `__invokeKey` is `key`. A message without it, or with another,
// gets one line on standard error; neither the key nor the message goes there: both are
// the page's, and the message may hold someone's attempt at the key.
bool carries_invoke_key(const Json& msg, std::string_view key);

// Leaves the arguments: every member but the envelope and the key.
void strip_envelope(Json& msg);

}  // namespace corvane::fw
