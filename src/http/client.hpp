// Async HTTP/1.1 client over libcurl's multi interface, driven by Asio: no thread per
// request, any number in flight. Default headers: only "Accept: */*" (no user agent,
// no compression). Redirects (at most 10, http/https only) are followed here, not by
// libcurl, so that "X-API-Key" is dropped for good once a redirect leaves the origin.
// Proxies come from the environment as libcurl reads them; SSL_CERT_FILE, where set,
// is the CA bundle. The sockets of a client are served by one of a few network threads
// shared by the process; every wait resumes on the awaiting coroutine's executor.
//
// Error texts name the failing step and the address, then the cause, e.g.
// "error sending request for url (https://host/path): Couldn't connect to server".
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/expected.hpp"
#include "framework/json.hpp"

namespace corvane::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct ClientConfig {
    // Covers each request from sending to the last byte of its body; none by default.
    std::optional<std::chrono::milliseconds> timeout;
    int max_redirects = 10;
};

class Transfer;  // one request in flight, shared between Response and the driver

class Response {
public:
    explicit Response(std::shared_ptr<Transfer> t);
    Response(Response&&) noexcept;
    Response& operator=(Response&&) noexcept;
    ~Response();  // abandons the transfer if the body was not read to its end

    int status() const;
    // The code, a blank and its reason phrase ("404 Not Found"); "<unknown status code>"
    // after the code when it has no standard phrase.
    std::string status_text() const;
    // The declared body length of the final response, when it declares one.
    std::optional<std::uint64_t> content_length() const;
    // Header names in lower case, values as received, in order; final response only.
    const Headers& headers() const;
    // First value of a header, name matched case-insensitively.
    std::optional<std::string> header(std::string_view name) const;
    // The final address after redirects.
    const std::string& url() const;

    // Whole body. Each may be called once, instead of next_chunk().
    asio::awaitable<Expected<std::string>> bytes();
    // Decoded by the charset of "content-type" (UTF-8 when none is named).
    asio::awaitable<Expected<std::string>> text();
    // Exactly one JSON value with white space around it, nested at most 127 levels.
    asio::awaitable<Expected<Json>> json();

    // The body as a stream: the next chunk, or an empty optional at the end. The view
    // stays valid until the next call. Errors are the stream errors (broken connection,
    // time limit, malformed body).
    asio::awaitable<Expected<std::optional<std::string_view>>> next_chunk();

private:
    std::shared_ptr<Transfer> t_;
};

class Client {
public:
    Client(asio::any_io_executor executor, ClientConfig config = {});
    ~Client();
    Client(Client&&) noexcept;
    Client& operator=(Client&&) noexcept;

    // Sends a GET with these extra headers and waits for the final response's head.
    asio::awaitable<Expected<Response>> get(std::string url, Headers headers = {});

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Query-value encoding: RFC 3986 unreserved bytes kept, every other byte %XX in upper
// case (a blank is %20, never '+').
std::string encode_query_value(std::string_view text);

}  // namespace corvane::http
