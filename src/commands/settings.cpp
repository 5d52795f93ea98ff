#include "commands/settings.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>

#include "url/url.hpp"

#ifndef CORVANE_DEFAULT_CATALOGUE_URL
#error "CORVANE_DEFAULT_CATALOGUE_URL must be set by the build"
#endif
#ifndef CORVANE_DEFAULT_API_KEY
#error "CORVANE_DEFAULT_API_KEY must be set by the build"
#endif

namespace corvane::cmd {
namespace {

std::string env_or(const db::Environment& env, const char* name, const char* fallback) {
    const char* v = env(name);
    return (v && *v) ? std::string(v) : std::string(fallback);
}

// A whole number above 0 from the environment, where set, into `out`; `beyond` says
// whether it is past what 64 bits hold. Anything else is refused with the variable's name.
Status read_count(const db::Environment& env, const char* name,
                  std::optional<unsigned long long>& out, bool& beyond) {
    const char* t = env(name);
    if (!t || !*t)
        return ok();
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(t, &end, 10);
    beyond = errno == ERANGE;
    // strtoull negates a text with a minus sign, even after blanks.
    if (*end != '\0' || end == t || std::string_view(t).find('-') != std::string_view::npos ||
        (!beyond && v == 0))
        return fail(std::string(name) + " must be > 0");
    out = v;
    return ok();
}

// A count of bytes; one beyond what 64 bits hold is the largest they do, which no body
// reaches.
Status read_positive(const db::Environment& env, const char* name, std::uint64_t& out) {
    std::optional<unsigned long long> v;
    bool beyond = false;
    if (Status st = read_count(env, name, v, beyond); !st)
        return st;
    if (v)
        out = beyond ? std::numeric_limits<std::uint64_t>::max() : *v;
    return ok();
}

// A limit in whole seconds; one beyond kLongestLimit, even beyond what 64 bits hold, is
// kLongestLimit.
Status read_limit(const db::Environment& env, const char* name, std::chrono::seconds& out) {
    std::optional<unsigned long long> v;
    bool beyond = false;
    if (Status st = read_count(env, name, v, beyond); !st)
        return st;
    const auto longest = static_cast<unsigned long long>(kLongestLimit.count());
    if (v)
        out = beyond || *v > longest ? kLongestLimit
                                     : std::chrono::seconds(static_cast<std::int64_t>(*v));
    return ok();
}

}  // namespace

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
    auto parsed = Url::parse(url);
    if (!parsed)
        return fail("catalogue address must be a scheme and a host, without path: " + url);
    if (!https && !is_loopback_host(parsed->host())) {
        return fail("catalogue address must use https unless it is on a loopback host: " + url);
    }
    return ok();
}

Expected<Settings> read_settings(const db::Environment& env) {
    Settings s;
    s.catalogue_url = env_or(env, "CORVANE_CATALOGUE_URL", CORVANE_DEFAULT_CATALOGUE_URL);
    s.api_key = env_or(env, "CORVANE_API_KEY", CORVANE_DEFAULT_API_KEY);
    if (Status st = check_base_url(s.catalogue_url); !st)
        return st.failure();
    for (char c : s.api_key) {
        // The key goes into a request header: refuse anything that could end the line.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return fail("CORVANE_API_KEY holds a control character");
        }
    }
    if (Status st = read_limit(env, "CORVANE_DOWNLOAD_TIMEOUT_SECONDS", s.download_timeout); !st)
        return st.failure();
    if (Status st = read_limit(env, "CORVANE_STALL_TIMEOUT_SECONDS", s.stall_timeout); !st)
        return st.failure();
    if (Status st =
            read_positive(env, "CORVANE_CATALOGUE_BODY_LIMIT_BYTES", s.catalogue_body_limit);
        !st)
        return st.failure();
    if (const char* f = env("SSL_CERT_FILE"); f && *f)
        s.ca_file = f;
    if (Expected<std::filesystem::path> data_dir = db::app_data_dir(env))
        s.data_dir = std::move(data_dir).value();
    return s;
}

http::ClientConfig client_config(const Settings& settings) {
    http::ClientConfig config;
    config.body_limit = settings.catalogue_body_limit;
    config.ca_file = settings.ca_file;
    return config;
}

}  // namespace corvane::cmd
