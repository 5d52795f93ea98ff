#pragma once

#include "commands/settings.hpp"
#include "framework/app.hpp"

namespace corvane {

// The constant application context: configuration, package information, default
// window icon and asset table, the settings the page receives at document start, the
// certificate the view trusts for the catalogue, and whether WebKit's WebDriver may
// drive the window.
fw::AppContext make_app_context(const cmd::Settings& settings, bool automation);

}  // namespace corvane
