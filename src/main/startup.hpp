#pragma once

namespace corvane {

// The program's main function: builds the upkeep runtime and runs the start-up routine
// on the main thread. Never returns on success (the event loop ends the process);
// returns 101 after a start-up failure has been written to standard error.
int run_async_main();

}  // namespace corvane
