#pragma once

#include "commands/settings.hpp"
#include "framework/app.hpp"

namespace corvane {

// The constant application context: configuration, package information, default
// window icon and asset table, plus the settings the page receives at document start.
fw::AppContext make_app_context(const cmd::Settings& settings);

}  // namespace corvane
