// Reads a delivery call back into its entries (the layout is in delivery_layout.hpp):
// what the tests' fake platform and the benchmarks see of the bridge's calls. The app
// never reads its own calls; nothing in it includes this header.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/detail/delivery_layout.hpp"
#include "framework/detail/platform.hpp"
#include "framework/json.hpp"

namespace corvane::fw::delivery {

struct Entry {
    Kind kind = Kind::reply;
    std::uint32_t function = 0;  // window["_" + function]: the reply's, the part's, the listener's
    std::string_view value;      // reply and part: the value's JSON text, in the call's arguments
    std::uint32_t subscription = 0;  // event
    std::string event;               // event
    Json payload;                    // event
};

// The entries of the call with these arguments, in order; the values are not parsed.
// Throws (nlohmann's or std::out_of_range) on arguments the bridge did not write.
inline std::vector<Entry> read_call(const std::vector<Platform::TextArgument>& args) {
    std::vector<Entry> out;
    for (const Json& e : Json::parse(args.at(0).text)) {
        Entry entry;
        entry.kind = static_cast<Kind>(e.at(0).get<int>());
        entry.function = e.at(1).get<std::uint32_t>();
        if (entry.kind == Kind::event) {
            entry.subscription = e.at(2).get<std::uint32_t>();
            entry.event = e.at(3).get<std::string>();
            entry.payload = e.at(4);
        } else {
            entry.value = args.at(value_argument(e.at(2).get<std::size_t>())).text;
        }
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace corvane::fw::delivery
