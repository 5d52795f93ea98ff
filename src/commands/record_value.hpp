// One value of a reply body as the JSON reader reported it, before it is stored in a
// record field.
#pragma once

#include <cstdint>
#include <string>

namespace corvane::cmd {

struct Value {
    enum Kind : std::uint8_t { Null, Bool, Negative, Unsigned, Float, String, Map, Sequence };
    Kind kind;
    bool boolean = false;
    std::int64_t negative = 0;
    std::uint64_t unsigned_value = 0;
    double floating = 0;
    std::string* text = nullptr;  // String: the decoded text; Float: its raw form
};

// How an error names the value, in the words the argument errors use.
std::string describe(const Value& v);

// Nearest 32-bit float with IEEE rounding, an infinity beyond the largest finite one.
float nearest_float(double d);

}  // namespace corvane::cmd
