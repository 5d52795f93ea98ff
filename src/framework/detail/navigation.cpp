#include "framework/detail/navigation.hpp"

#include "framework/detail/app_origin.hpp"
#include "url/url.hpp"

namespace corvane::fw {

bool is_app_origin(std::string_view url) {
    auto u = Url::parse(url, {.any_scheme = true});
    // Any user, password or port makes it another origin (or a disguise of ours).
    return u && u->scheme() == kAppScheme && u->host() == kAppHost && !u->port() &&
           !u->has_credentials();
}

NavigationPolicy navigation_policy(std::string_view url, bool new_window) {
    if (!new_window)
        return is_app_origin(url) ? NavigationPolicy::allow : NavigationPolicy::refuse;
    auto u = Url::parse(url);  // libcurl's own schemes only; javascript:, data: do not parse
    if (u && u->is_web())
        return NavigationPolicy::open_external;
    return NavigationPolicy::refuse;
}

}  // namespace corvane::fw
