#include "commands/settings.hpp"

#include <cctype>
#include <cstdlib>
#include <string_view>

#ifndef CORVANE_DEFAULT_CATALOGUE_URL
#error "CORVANE_DEFAULT_CATALOGUE_URL must be set by the build"
#endif
#ifndef CORVANE_DEFAULT_API_KEY
#error "CORVANE_DEFAULT_API_KEY must be set by the build"
#endif

namespace corvane::cmd {
namespace {

std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : std::string(fallback);
}

bool is_loopback_host(std::string_view host) {
    return host == "localhost" || host == "[::1]" || host.substr(0, 4) == "127.";
}

// Accepts scheme://host[:port] with nothing after it. The page's pictures and every
// request address start with this text, so a path or a trailing slash would double up.
Status check_base_url(const std::string& url) {
    std::string_view rest;
    bool https = false;
    if (url.rfind("https://", 0) == 0) {
        https = true;
        rest = std::string_view(url).substr(8);
    } else if (url.rfind("http://", 0) == 0) {
        rest = std::string_view(url).substr(7);
    } else {
        return fail("catalogue address must start with https://: " + url);
    }
    if (rest.empty() || rest.find_first_of("/?#@\\ ") != std::string_view::npos) {
        return fail("catalogue address must be a scheme and a host, without path: " + url);
    }
    std::string_view host = rest;
    if (host.front() == '[') {
        host = host.substr(0, host.find(']') + 1);
    } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
        host = host.substr(0, colon);
    }
    if (!https && !is_loopback_host(host)) {
        return fail("catalogue address must use https unless it is on a loopback host: " + url);
    }
    return ok();
}

Expected<Settings> read_settings() {
    Settings s;
    s.catalogue_url = env_or("CORVANE_CATALOGUE_URL", CORVANE_DEFAULT_CATALOGUE_URL);
    s.api_key = env_or("CORVANE_API_KEY", CORVANE_DEFAULT_API_KEY);
    if (Status st = check_base_url(s.catalogue_url); !st) return st.failure();
    for (char c : s.api_key) {
        // The key goes into a request header: refuse anything that could end the line.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return fail("CORVANE_API_KEY holds a control character");
        }
    }
    if (const char* t = std::getenv("CORVANE_DOWNLOAD_TIMEOUT_SECONDS"); t && *t) {
        char* end = nullptr;
        long v = std::strtol(t, &end, 10);
        if (*end != '\0' || v <= 0) return fail("CORVANE_DOWNLOAD_TIMEOUT_SECONDS must be > 0");
        s.download_timeout = std::chrono::seconds(v);
    }
    return s;
}

}  // namespace

const Expected<Settings>& settings() {
    static const Expected<Settings> value = read_settings();
    return value;
}

}  // namespace corvane::cmd
