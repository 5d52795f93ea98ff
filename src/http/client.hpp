// Async HTTP/1.1 client over libcurl's multi interface, driven by Asio: no thread per
// request, any number in flight. Default headers: only "Accept: */*" (no user agent,
// no compression). Redirects (at most 10) are followed here, not by libcurl: a target
// must be https, or plain http on a loopback host when the request and every hop before
// were on loopback too; "X-API-Key" is dropped for good once a redirect leaves the
// origin. Proxies come from the environment as libcurl reads them. The sockets of a
// client are served by one of a few network threads shared by the process; every wait
// resumes on the awaiting coroutine's executor.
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

#include "framework/clock.hpp"
#include "framework/expected.hpp"
#include "framework/json.hpp"
#include "http/body.hpp"

namespace corvane::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Where the client reads the time for its overall deadline and its stall limit
// (framework/clock.hpp). Tests pass one they move by hand.
using Clock = corvane::Clock;

// A limit longer than the steady clock holds (about 292 years) is taken as that; a
// negative one as 0.
struct ClientConfig {
    // Covers each request from sending to the last byte of its body; none by default.
    std::optional<std::chrono::milliseconds> timeout;
    // Fails a request when no byte of its head or body has arrived for this long while
    // the client waits for them; none by default.
    std::optional<std::chrono::milliseconds> stall_timeout;
    // The most a body read whole (body, text, json_text) may hold; none by default.
    std::optional<std::uint64_t> body_limit;
    int max_redirects = 10;
    // The CA bundle to trust; the system's when not given.
    std::optional<std::string> ca_file;
    // The steady clock when not given.
    std::shared_ptr<const Clock> clock;
};

class Transfer;  // one request in flight, shared between Response and the driver

// A reply whose head has arrived. It keeps its transfer (and the client's driver) alive;
// dropping it before the body was read to its end abandons the transfer.
class Response {
  public:
    explicit Response(std::shared_ptr<Transfer> t);
    Response(Response&&) noexcept;
    Response& operator=(Response&&) noexcept;
    ~Response();

    int status() const;
    // "404 Not Found"; "<unknown status code>" after a code without a standard phrase.
    std::string status_text() const;
    // The declared body length of the final response, when it declares one.
    std::optional<std::uint64_t> content_length() const;
    // Header names in lower case, values as received, in order; final response only.
    const Headers& headers() const;
    // First value of a header, name matched case-insensitively.
    std::optional<std::string> header(std::string_view name) const;

    // The whole body, up to the client's body limit. Each may be called once, instead
    // of next_chunk(); every one of them reads the body through body().
    asio::awaitable<Expected<Body>> body();
    // Decoded by the charset of "content-type" (UTF-8 when none is named).
    asio::awaitable<Expected<std::string>> text();
    // Exactly one JSON value with JSON white space around it, nested at most 127 levels
    // (json_body.hpp), as the text of that value for passing it on; nothing is parsed
    // into a tree.
    asio::awaitable<Expected<std::string>> json_text();

    // The body as a stream: the next chunk, or an empty optional at the end. The view
    // stays valid until the next call. Errors are the stream errors (broken connection,
    // time limit, malformed body).
    asio::awaitable<Expected<std::optional<std::string_view>>> next_chunk();

  private:
    std::shared_ptr<Transfer> t_;
};

class Client {
  public:
    explicit Client(ClientConfig config = {});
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
