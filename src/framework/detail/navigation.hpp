// Which addresses the view shows: the app's own origin, and where a navigation to any
// other address goes.
#pragma once

#include <string_view>

namespace corvane::fw {

// Whether `url` is on the app's own origin (app_origin.hpp).
bool is_app_origin(std::string_view url);

enum class NavigationPolicy { allow, refuse, open_external };

// What to do with a navigation to `url`: in place (in the view or one of its frames)
// or towards a new window. Only the app's origin is ever shown in the view; new
// windows for http(s) go to the user's browser; everything else goes nowhere.
NavigationPolicy navigation_policy(std::string_view url, bool new_window);

}  // namespace corvane::fw
