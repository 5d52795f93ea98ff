// The backend's one entry point for the page: routes an invocation by its exact name to
// one of the eleven commands, each run as a task of its own on the command runtime.
#pragma once

#include "commands/settings.hpp"
#include "framework/app.hpp"

namespace corvane {

// The application's command handler (main thread; never waits): dispatch_command with
// the commands' settings, which the handler and every task still running keep.
fw::InvokeHandler command_handler(cmd::Settings settings);

}  // namespace corvane
