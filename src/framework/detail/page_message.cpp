/*
 * Checks and unpacks a JSON message posted by the page. read_envelope takes the command name and
 * the two callback ids, carries_invoke_key compares the message's `__invokeKey` with the expected
 * key, and strip_envelope removes those four members so that only the arguments are left. Because
 * strip_envelope erases `__invokeKey`, the key check has to run before it.
 */
#include "framework/detail/page_message.hpp"

#include <cstdio>

namespace corvane::fw {
namespace {

std::optional<std::uint32_t> as_u32(const Json& msg, std::string_view key) {
    auto it = msg.find(key);
    if (it == msg.end() || !it->is_number_unsigned())
        return std::nullopt;
    std::uint64_t n = it->get<std::uint64_t>();
    // A larger number is refused rather than cut down: 4294967296 would otherwise wrap to 0 and
    // name a different page function.
    if (n > 0xffffffffu)
        return std::nullopt;
    return static_cast<std::uint32_t>(n);
}

// Compares without an early exit, so timing tells nothing about the key.
bool same_key(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    // The OR of the XORs stays zero only if every byte pair is equal, and every byte is visited
    // whatever the earlier ones were.
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

std::optional<Envelope> read_envelope(const Json& msg) {
    if (!msg.is_object())
        return std::nullopt;
    auto callback = as_u32(msg, "callback");
    auto error = as_u32(msg, "error");
    auto cmd = msg.find("cmd");
    // All three members are looked up before any is checked, so a message missing any of them
    // gives no envelope.
    if (cmd == msg.end() || !cmd->is_string() || !callback || !error)
        return std::nullopt;
    return Envelope{cmd->get<std::string>(), *callback, *error};
}

bool carries_invoke_key(const Json& msg, std::string_view key) {
    auto it = msg.find("__invokeKey");
    if (it == msg.end() || !it->is_string()) {
        std::fputs("corvane: dropped a page message without the invoke key\n", stderr);
        return false;
    }
    if (!same_key(it->get_ref<const std::string&>(), key)) {
        std::fputs("corvane: dropped a page message with a wrong invoke key\n", stderr);
        return false;
    }
    return true;
}

void strip_envelope(Json& msg) {
    msg.erase("cmd");
    msg.erase("callback");
    msg.erase("error");
    msg.erase("__invokeKey");
}

}  // namespace corvane::fw
