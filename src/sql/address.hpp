// The address of a database file as the pool takes it.
#pragma once

#include <string>
#include <string_view>

#include "framework/expected.hpp"

namespace corvane::sql {

// What the address "sqlite://<path>?mode=<ro|rw|rwc>" names. The path is taken as it
// stands (no percent-decoding): the file opened is exactly that path.
struct Address {
    std::string path;
    int open_flags = 0;
};
Expected<Address> parse_address(std::string_view address);

}  // namespace corvane::sql
