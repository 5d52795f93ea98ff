// The app's own origin. The backend registers its scheme (as secure, so that the page is
// a secure context) and answers it from the asset table; the view shows nothing else, and
// only a page there gets the entry point and may invoke commands.
#pragma once

#include <string_view>

namespace corvane::fw {

inline constexpr std::string_view kAppOrigin = "corvane://localhost";
inline constexpr std::string_view kAppScheme = kAppOrigin.substr(0, kAppOrigin.find("://"));
inline constexpr std::string_view kAppHost = kAppOrigin.substr(kAppScheme.size() + 3);

}  // namespace corvane::fw
