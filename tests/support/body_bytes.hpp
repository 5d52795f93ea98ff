// A reply's whole body as its bytes, unchanged: what the HTTP suites compare. The app
// reads a body as text, as a JSON value or as a stream (http/client.hpp), never as bytes.
//
//   auto bytes = co_await corvane::test::body_bytes(*response);  // Expected<std::string>
#pragma once

#include <asio/awaitable.hpp>
#include <string>
#include <utility>

#include "http/client.hpp"

namespace corvane::test {

// Reads the body through Response::body(), so the client's body limit holds.
inline asio::awaitable<Expected<std::string>> body_bytes(http::Response& response) {
    auto whole = co_await response.body();
    if (!whole)
        co_return whole.failure();
    co_return std::move(*whole).take_text();
}

}  // namespace corvane::test
