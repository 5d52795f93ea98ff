// The two settings of the system, the catalogue base address and the API key: build
// defaults that CORVANE_CATALOGUE_URL and CORVANE_API_KEY override at run time.
#pragma once

#include <chrono>
#include <string>

#include "framework/expected.hpp"

namespace corvane::cmd {

struct Settings {
    std::string catalogue_url;  // scheme + host [+ port], no path, no trailing slash
    std::string api_key;
    // Limit of each download request from send to last byte; tests shorten it through
    // CORVANE_DOWNLOAD_TIMEOUT_SECONDS.
    std::chrono::seconds download_timeout{300};
};

// Reads and checks the settings once; later calls return the same value.
// A base address must be https, or http on a loopback host.
const Expected<Settings>& settings();

}  // namespace corvane::cmd
