/*
 * Checks UTF-8 one sequence at a time. sequence_at classifies the sequence at the front of a view,
 * find_invalid walks a text with it, and replace_invalid splices U+FFFD in at each offset
 * find_invalid reports before stepping past the bad bytes.
 */
#include "utf8/utf8.hpp"

#include <cstdint>

namespace corvane::utf8 {

int sequence_at(std::string_view s) {
    const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t lead = b(0);
    if (lead < 0x80)
        return 1;
    int need;
    // Only the second byte's range depends on the lead byte; every later continuation byte must
    // lie in 0x80 to 0xBF.
    std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0)
            lo = 0xA0;  // overlong
        if (lead == 0xED)
            hi = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0)
            lo = 0x90;  // overlong
        if (lead == 0xF4)
            hi = 0x8F;  // beyond U+10FFFF
    } else {
        // Leads 0x80 to 0xC1 and 0xF5 to 0xFF never start a sequence, so each forms a subpart of
        // one byte.
        return -1;
    }
    for (int k = 1; k <= need; ++k) {
        // A text that ends mid-sequence counts the bytes present as the subpart: E2 82 alone gives
        // -2.
        if (static_cast<std::size_t>(k) >= s.size())
            return -k;
        const std::uint8_t c = b(static_cast<std::size_t>(k));
        const std::uint8_t min = k == 1 ? lo : 0x80;
        const std::uint8_t max = k == 1 ? hi : 0xBF;
        // The first byte out of range ends the subpart before it. For E0 80, the 80 is below A0,
        // which gives -1.
        if (c < min || c > max)
            return -k;
    }
    return need + 1;
}

std::size_t find_invalid(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        // ASCII, the common case, without the decoder.
        if (static_cast<std::uint8_t>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const int n = sequence_at(s.substr(i));
        if (n < 0)
            return i;
        i += static_cast<std::size_t>(n);
    }
    return std::string_view::npos;
}

std::string replace_invalid(std::string_view s, Replacement step) {
    std::string out;
    out.reserve(s.size());
    std::size_t at;
    while ((at = find_invalid(s)) != std::string_view::npos) {
        out.append(s.substr(0, at));
        out.append(kReplacementCharacter);
        const int n = sequence_at(s.substr(at));
        // per_subpart skips -n bytes and per_byte skips one. For a trailing E2 82, that means one
        // U+FFFD in the first case and two in the second.
        s.remove_prefix(at + (step == Replacement::per_byte ? 1 : static_cast<std::size_t>(-n)));
    }
    out.append(s);
    return out;
}

}  // namespace corvane::utf8
