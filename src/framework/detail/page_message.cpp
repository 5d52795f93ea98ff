#include "framework/detail/page_message.hpp"

namespace corvane::fw {

std::optional<std::uint32_t> as_u32(const Json& msg, std::string_view key) {
    auto it = msg.find(key);
    if (it == msg.end() || !it->is_number_unsigned())
        return std::nullopt;
    std::uint64_t n = it->get<std::uint64_t>();
    if (n > 0xffffffffu)
        return std::nullopt;
    return static_cast<std::uint32_t>(n);
}

bool same_key(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace corvane::fw
