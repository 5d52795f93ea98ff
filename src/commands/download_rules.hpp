// The decisions a download makes from what the catalogue sends, kept free of I/O so
// that each can be tested (and fuzzed) on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/expected.hpp"
#include "http/client.hpp"

namespace corvane::cmd {

inline constexpr std::string_view kDefaultDownloadPath = "/api/download.php";
inline constexpr std::string_view kDefaultFileName = "mod.scs";
// A tenth of a MiB: the step of the progress estimate when the size is unknown.
inline constexpr std::uint64_t kEstimateStep = 104857;
inline constexpr std::uint64_t kMiB = 1048576;

struct DownloadInfo {
    std::string download_url{kDefaultDownloadPath};
    std::uint64_t content_length = 0;
};

// Reads the two keys of a top-level object from a reply body of any JSON value;
// whatever does not have the expected type (a string; a non-negative integer without
// fraction or exponent) takes the default, and of a key given twice the last counts.
// The body is read under the rule of http/json_body.hpp, without a tree: the error is
// the JSON reader's message with its position.
Expected<DownloadInfo> download_info_from_body(std::string_view body);

// The file name from the first "content-disposition" value, never a path: only what
// follows the last '/', '\\' or ':' is kept, and "", "." and ".." give "mod.scs".
std::string file_name_from(std::optional<std::string_view> content_disposition);

// Percent after `downloaded` bytes. With a known size it is not capped (a body longer
// than declared reports more than 100); without one it is an estimate of at most 99.
std::uint32_t download_percent(std::uint64_t downloaded, std::uint64_t expected_total);

// Whether this chunk gets a "Downloaded: " line.
bool reports_progress_line(std::uint64_t downloaded, std::uint32_t percent);

// {"name": "value", ...}, one pair per header value, in the order received. Quotes,
// backslashes and bytes outside printable ASCII are escaped so the line stays one line.
std::string headers_line(const http::Headers& headers);

// The address of the file request: the base address with the catalogue's path appended
// as it came. Refused when the result would leave the base address's scheme, host or
// port, since the request carries the API key.
Expected<std::string> file_request_url(std::string_view base_url, std::string_view download_url);

}  // namespace corvane::cmd
