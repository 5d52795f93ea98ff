// The bytes of a sample mod file, generated on the fly so that nothing large is stored.
// Byte i of mod m's file is pattern(m)[i % kPatternSize]; the prime period makes a lost,
// doubled or shifted block show up in a comparison. Tests include this header to check
// what a download wrote.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace corvane::catalogue {

inline constexpr std::size_t kPatternSize = 65521;

inline std::array<unsigned char, kPatternSize> make_pattern(std::uint32_t mod_id) {
    std::array<unsigned char, kPatternSize> p{};
    std::uint64_t x = 0x9E3779B97F4A7C15ull ^ (std::uint64_t{mod_id} * 0xBF58476D1CE4E5B9ull);
    for (auto& b : p) {
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        b = static_cast<unsigned char>((x * 0x2545F4914F6CDD1Dull) >> 56);
    }
    return p;
}

// The whole file, for tests of small files.
inline std::string sample_file_bytes(std::uint32_t mod_id, std::uint64_t size) {
    auto p = make_pattern(mod_id);
    std::string out;
    out.resize(static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(p[i % kPatternSize]);
    return out;
}

}  // namespace corvane::catalogue
