#include "commands/record_value.hpp"

#include <cfloat>
#include <cmath>
#include <limits>
#include <string_view>

#include "framework/args.hpp"

namespace corvane::cmd {
namespace {

// The parsed value as a JSON value, so that a body's values are described in the words
// the argument errors use.
Json as_json(const Value& v) {
    switch (v.kind) {
        case Value::Null:
            return nullptr;
        case Value::Bool:
            return v.boolean;
        case Value::Negative:
            return v.negative;
        case Value::Unsigned:
            return v.unsigned_value;
        case Value::Float:
            return v.floating;
        case Value::String:
            return *v.text;
        case Value::Map:
            return Json::object();
        case Value::Sequence:
            return Json::array();
    }
    return nullptr;
}

}  // namespace

// A floating-point number keeps the digits the body wrote.
std::string describe(const Value& v) {
    return fw::describe_json_value(
        as_json(v), v.kind == Value::Float ? std::string_view(*v.text) : std::string_view());
}

// A plain cast of an out-of-range double is undefined, so that case is decided here.
float nearest_float(double d) {
    if (std::fabs(d) > static_cast<double>(FLT_MAX)) {
        // Halfway between FLT_MAX and 2^128: ties go to the even neighbour, the infinity.
        constexpr double halfway = 0x1.ffffffp127;
        if (std::fabs(d) >= halfway) {
            return std::signbit(d) ? -std::numeric_limits<float>::infinity()
                                   : std::numeric_limits<float>::infinity();
        }
        return std::signbit(d) ? -FLT_MAX : FLT_MAX;
    }
    return static_cast<float>(d);
}

}  // namespace corvane::cmd
