// Decoding of a command's named arguments from the invocation's arguments object.
// A failure carries the framework's argument error text, which names the key, the
// command and the cause.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "framework/expected.hpp"

namespace corvane::fw {

// A JSON integer written without fraction or exponent, 0 to 4294967295.
Expected<std::uint32_t> arg_u32(const InvokeMessage& msg, std::string_view key);
// The literals true and false only.
Expected<bool> arg_bool(const InvokeMessage& msg, std::string_view key);
// A JSON string, the empty one included.
Expected<std::string> arg_text(const InvokeMessage& msg, std::string_view key);
// A JSON string, or none for an absent key or null.
Expected<std::optional<std::string>> arg_optional_text(const InvokeMessage& msg,
                                                       std::string_view key);

// How the JSON reader describes a value it did not expect, e.g. `string "1"`,
// `floating point 1.5`, `integer -1`, `null`, `map`, `sequence`. A floating-point
// number shows as `float_text` when one is given (the digits its text had), else as
// the value prints.
std::string describe_json_value(const Json& value, std::string_view float_text = {});

}  // namespace corvane::fw
