#include "sql/address.hpp"

#include <sqlite3.h>

namespace corvane::sql {

Expected<Address> parse_address(std::string_view address) {
    constexpr std::string_view scheme = "sqlite://";
    if (address.substr(0, scheme.size()) != scheme) {
        return fail("Configuration: the address does not start with \"sqlite://\"");
    }
    std::string_view rest = address.substr(scheme.size());
    // Only the last "?" can start the options: the path itself may hold one.
    std::string_view options;
    if (auto q = rest.rfind('?'); q != std::string_view::npos) {
        options = rest.substr(q + 1);
        rest = rest.substr(0, q);
    }
    if (rest.empty())
        return fail("Configuration: the address names no file");
    if (rest.find('\0') != std::string_view::npos) {
        return fail("Configuration: the path holds a NUL character");
    }

    Address out{std::string(rest), SQLITE_OPEN_READWRITE};
    while (!options.empty()) {
        const auto amp = options.find('&');
        const std::string_view pair = options.substr(0, amp);
        options = amp == std::string_view::npos ? std::string_view() : options.substr(amp + 1);
        if (pair == "mode=rwc") {
            out.open_flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        } else if (pair == "mode=rw") {
            out.open_flags = SQLITE_OPEN_READWRITE;
        } else if (pair == "mode=ro") {
            out.open_flags = SQLITE_OPEN_READONLY;
        } else {
            return fail("Configuration: unknown option \"" + std::string(pair) + "\"");
        }
    }
    // Each connection is used by one thread at a time (its own), so SQLite's
    // per-connection mutex would only cost time.
    out.open_flags |= SQLITE_OPEN_NOMUTEX;
    return out;
}

}  // namespace corvane::sql
