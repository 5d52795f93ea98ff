// What the commands are told at start-up: the two settings of the system, the catalogue
// base address and the API key (build defaults that CORVANE_CATALOGUE_URL and
// CORVANE_API_KEY override at run time), the limits of the requests, which the
// environment may change (tests shorten them), and the data folder. Start-up reads them
// once and hands them to every command that needs them; nothing here reads the process's
// environment, so a test builds the settings it needs.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "database/data_dir.hpp"
#include "framework/expected.hpp"
#include "http/client.hpp"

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
    // The data folder (database/data_dir.hpp), where the default mods folder of downloads
    // lies; none when no home folder is known, and downloads then go under "./mods".
    std::optional<std::filesystem::path> data_dir;
};

// The longest request limit: the steady clock the HTTP client measures limits with
// counts nanoseconds in 64 bits (about 292 years). A limit set longer is taken as this,
// since a longer one would wrap to a negative limit in the clock's arithmetic.
inline constexpr std::chrono::seconds kLongestLimit =
    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::duration::max());

// A base address must be https, or http on a loopback host (url/url.hpp), and name
// nothing but a scheme, a host and a port.
Status check_base_url(const std::string& url);

// Reads and checks the settings from `env`; what it does not set keeps its default. The
// data folder is db::app_data_dir's, none when that finds no home folder (start-up reports
// that failure where the database is set up).
Expected<Settings> read_settings(const db::Environment& env);

// What every request of the commands is sent with: the body limit and the CA bundle.
// Each command adds the time limits of its own requests.
http::ClientConfig client_config(const Settings& settings);

}  // namespace corvane::cmd
