// The backend's one entry point for the page: routes an invocation by its exact name to
// one of the eleven commands, each run as a task of its own on the command runtime.
#pragma once

#include "framework/app.hpp"

namespace corvane {

// The application's command handler (main thread; never waits).
void dispatch_command(fw::Invocation invocation);

}  // namespace corvane
