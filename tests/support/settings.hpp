// The commands' settings as a test builds them for itself: read from a table of its own
// variables (support/variables.hpp) exactly as start-up reads the process's, with the
// build's defaults for what the table does not set.
//
//   cmd::Settings s = test::settings_from(server.variables().set("CORVANE_STALL_TIMEOUT_SECONDS",
//   "2")); cmd::Settings d = test::settings_from(server.variables().add(home.variables()));  // +
//   data folder
#pragma once

#include <stdexcept>

#include "commands/settings.hpp"
#include "support/variables.hpp"

namespace corvane::test {

// The data folder comes from the table's home variables, as start-up takes it; none when
// they name no home folder. A table whose settings are refused throws: a test that means
// to see a refusal calls cmd::read_settings itself.
inline cmd::Settings settings_from(const Variables& variables) {
    Expected<cmd::Settings> settings = cmd::read_settings(variables.lookup());
    if (!settings)
        throw std::invalid_argument("the test's settings are refused: " + settings.error());
    return std::move(settings).value();
}

}  // namespace corvane::test
