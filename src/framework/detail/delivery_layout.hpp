// The arguments of one delivery call, as the bridge writes them (delivery.cpp) and as
// the page's delivery function there and the tests' reader (delivery_reader.hpp) read
// them. Every argument is JSON text.
//
// The first argument, `b`, is the batch: an array of entries in the order things were
// queued. The reply values follow as arguments of their own, r0, r1, ..., so that a
// large reply is never copied into the batch:
//   [0, function, k]                            answers window["_" + function] with rk
//   [1, handler, subscription, event, payload]  hands an event to one listener
//   [2, function, k]                            a part of an array reply, in rk, that the
//                                               page keeps until the function's answer
#pragma once

#include <cstddef>
#include <string>

namespace corvane::fw::delivery {

// The first element of an entry.
enum class Kind : int { reply = 0, event = 1, part = 2 };

inline constexpr const char* kBatchArgument = "b";

// The argument that holds the value k of the batch, and its name.
constexpr std::size_t value_argument(std::size_t k) {
    return 1 + k;
}
inline std::string value_argument_name(std::size_t k) {
    return "r" + std::to_string(k);
}

}  // namespace corvane::fw::delivery
