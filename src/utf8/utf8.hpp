// UTF-8 as the whole program reads it: which bytes are well-formed text (Unicode's
// definition: no overlong forms, no surrogates, nothing past U+10FFFF) and how ill-formed
// bytes are replaced by U+FFFD. Below the framework: the JSON writers, the HTTP text
// decoder, the page scripts, the folder dialog and the data folder all use it.
//
// Two replacement steps exist because two kinds of caller need them:
//   Replacement::per_subpart  one U+FFFD per maximal ill-formed subpart (Unicode 3.9,
//                             "substitution of maximal subparts"): what nlohmann's
//                             serializer writes with error_handler_t::replace, and so
//                             what every JSON text we send is made of;
//   Replacement::per_byte     one U+FFFD per ill-formed byte: what the HTTP client's
//                             iconv road gives, which steps over one byte at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::utf8 {

// The length (1 to 4) of the well-formed sequence at the start of `s`; when there is
// none, minus the length of its maximal ill-formed subpart (at least 1). `s` not empty.
int sequence_at(std::string_view s);

// The offset of the first byte that does not start a well-formed sequence, or npos.
std::size_t find_invalid(std::string_view s);

inline bool is_valid(std::string_view s) {
    return find_invalid(s) == std::string_view::npos;
}

enum class Replacement { per_subpart, per_byte };

// `s` with its ill-formed bytes replaced by U+FFFD, by the step given.
std::string replace_invalid(std::string_view s, Replacement step = Replacement::per_subpart);

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

}  // namespace corvane::utf8
