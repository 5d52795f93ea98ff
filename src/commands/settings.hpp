// The two settings of the system, the catalogue base address and the API key: build
// defaults that CORVANE_CATALOGUE_URL and CORVANE_API_KEY override at run time; and the
// limits of the requests, which the environment may change (tests shorten them).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "database/data_dir.hpp"
#include "framework/expected.hpp"

namespace corvane::cmd {

struct Settings {
    std::string catalogue_url;  // scheme + host [+ port], no path, no trailing slash
    std::string api_key;
    // Limit of each download request from send to last byte; tests shorten it through
    // CORVANE_DOWNLOAD_TIMEOUT_SECONDS.
    std::chrono::seconds download_timeout{300};
    // A catalogue read fails when no byte has arrived for this long
    // (CORVANE_STALL_TIMEOUT_SECONDS).
    std::chrono::seconds stall_timeout{60};
    // The largest reply body read whole (CORVANE_CATALOGUE_BODY_LIMIT_BYTES): every catalogue
    // read, and a download's information reply and error page; never the downloaded file.
    std::uint64_t catalogue_body_limit = std::uint64_t{512} << 20;
    // The CA bundle the requests trust (SSL_CERT_FILE); the system's when not set.
    std::optional<std::string> ca_file;
};

// The longest request limit: the steady clock the HTTP client measures limits with
// counts nanoseconds in 64 bits (about 292 years). A limit set longer is taken as this,
// since a longer one would wrap to a negative limit in the clock's arithmetic.
inline constexpr std::chrono::seconds kLongestLimit =
    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::duration::max());

// A base address must be https, or http on a loopback host (url/url.hpp), and name
// nothing but a scheme, a host and a port.
Status check_base_url(const std::string& url);

// Reads and checks the settings from `env`; what it does not set keeps its default.
Expected<Settings> read_settings(const db::Environment& env);

// read_settings() once; later calls return the same value.
const Expected<Settings>& settings();

}  // namespace corvane::cmd
