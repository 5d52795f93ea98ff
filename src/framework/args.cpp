/*
 * Decodes a command's named arguments from the JSON arguments object of an invocation. Each arg_
 * function looks its key up through find, which treats arguments that are not an object as having
 * no keys, then checks the JSON type and converts the value. Every failure goes through arg_error,
 * so each message reads "invalid args `key` for command `cmd`: cause". describe_json_value
 * supplies the part of a type or range cause that names the value found.
 */
#include "framework/args.hpp"

#include <limits>

namespace corvane::fw {
namespace {

// For key "id", command "open" and cause "c", this gives "invalid args `id` for command `open`:
// c".
Failure arg_error(const InvokeMessage& msg, std::string_view key, std::string_view cause) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(msg.cmd).append("`: ").append(cause);
    return fail(std::move(text));
}

// The key appears twice in the result: once in the prefix and once in the cause.
Failure missing(const InvokeMessage& msg, std::string_view key) {
    std::string cause = "command ";
    cause.append(msg.cmd).append(" missing required key ").append(key);
    return arg_error(msg, key, cause);
}

Failure invalid_type(const InvokeMessage& msg, std::string_view key, const Json& v,
                     std::string_view expected) {
    std::string cause = "invalid type: ";
    cause.append(describe_json_value(v)).append(", expected ").append(expected);
    return arg_error(msg, key, cause);
}

// Returns a pointer into msg.args, so it is valid only while msg is unchanged. A missing key and
// non-object arguments both give null, and callers report either as a missing key.
const Json* find(const InvokeMessage& msg, std::string_view key) {
    if (!msg.args.is_object())
        return nullptr;
    auto it = msg.args.find(key);
    return it == msg.args.end() ? nullptr : &*it;
}

}  // namespace

std::string describe_json_value(const Json& v, std::string_view float_text) {
    switch (v.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer:
            return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case Json::value_t::number_unsigned:
            return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case Json::value_t::number_float:
            return "floating point `" + (float_text.empty() ? v.dump() : std::string(float_text)) +
                   "`";
        case Json::value_t::string:
            return "string " + to_json_text(v);
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        // Covers nlohmann's remaining value types, binary and discarded.
        default:
            return "value";
    }
}

Expected<std::uint32_t> arg_u32(const InvokeMessage& msg, std::string_view key) {
    const Json* v = find(msg, key);
    if (!v)
        return missing(msg, key);
    // Widened to 64 bits so that both the unsigned and the signed readings compare against it
    // without truncation.
    constexpr std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
    if (v->is_number_unsigned()) {
        auto n = v->get<std::uint64_t>();
        if (n <= max)
            return static_cast<std::uint32_t>(n);
        // For example, 4294967296 fails with "invalid value: integer `4294967296`, expected u32".
        return arg_error(msg, key, "invalid value: " + describe_json_value(*v) + ", expected u32");
    }
    if (v->is_number_integer()) {
        // Parsed text keeps non-negative integers as unsigned; values built in code
        // may still be signed.
        auto n = v->get<std::int64_t>();
        // The n >= 0 test comes before the cast, so -1 cannot wrap to a huge unsigned value. It
        // fails with "invalid value: integer `-1`".
        if (n >= 0 && static_cast<std::uint64_t>(n) <= max)
            return static_cast<std::uint32_t>(n);
        return arg_error(msg, key, "invalid value: " + describe_json_value(*v) + ", expected u32");
    }
    // Floats, even 1.0, also fail here, as do numeric strings such as "1". An example message is
    // "invalid type: floating point `1.0`, expected u32".
    return invalid_type(msg, key, *v, "u32");
}

Expected<bool> arg_bool(const InvokeMessage& msg, std::string_view key) {
    const Json* v = find(msg, key);
    if (!v)
        return missing(msg, key);
    if (v->is_boolean())
        return v->get<bool>();
    return invalid_type(msg, key, *v, "a boolean");
}

Expected<std::string> arg_text(const InvokeMessage& msg, std::string_view key) {
    const Json* v = find(msg, key);
    if (!v)
        return missing(msg, key);
    if (v->is_string())
        return v->get<std::string>();
    return invalid_type(msg, key, *v, "a string");
}

Expected<std::optional<std::string>> arg_optional_text(const InvokeMessage& msg,
                                                       std::string_view key) {
    const Json* v = find(msg, key);
    // An absent key and null both give none. Any string, the empty one included, gives a value.
    if (!v || v->is_null())
        return std::optional<std::string>{};
    if (v->is_string())
        return std::optional<std::string>{v->get<std::string>()};
    return invalid_type(msg, key, *v, "a string");
}

}  // namespace corvane::fw
