#include <algorithm>
#include <asio/post.hpp>

#include "http/client.hpp"
#include "http/json_body.hpp"
#include "http/status.hpp"
#include "http/text.hpp"
#include "http/transfer.hpp"

namespace corvane::http {

Response::Response(std::shared_ptr<Transfer> t) : t_(std::move(t)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&& other) noexcept {
    if (this != &other) {
        Response old(std::move(*this));
        t_ = std::move(other.t_);
    }
    return *this;
}

Response::~Response() {
    if (!t_)
        return;
    Strand& strand = t_->strand();
    asio::post(strand, [t = std::move(t_)] { t->abandon(); });
}

int Response::status() const {
    return t_->status;
}

std::string Response::status_text() const {
    return http::status_text(t_->status);
}

std::optional<std::uint64_t> Response::content_length() const {
    return t_->content_length;
}

const Headers& Response::headers() const {
    return t_->headers;
}

const std::string& Response::url() const {
    return t_->url;
}

std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& [k, v] : t_->headers) {
        if (iequals(k, name))
            return v;
    }
    return std::nullopt;
}

// The one reader of a whole body: bytes, text and json all come through here, so the
// body limit and the error texts are the same for each.
asio::awaitable<Expected<Body>> Response::body() {
    using R = Expected<Body>;
    bool asked = false;
    co_return co_await t_->wait<R>([asked](Transfer& t) mutable -> std::optional<R> {
        if (!asked) {
            asked = true;
            t.hold_whole();
        }
        if (t.failed())
            return R(fail(t.body_error()));
        if (!t.done())
            return std::nullopt;
        return R(t.take_whole());
    });
}

asio::awaitable<Expected<std::string>> Response::bytes() {
    auto whole = co_await body();
    if (!whole)
        co_return whole.failure();
    co_return std::move(*whole).take_text();
}

asio::awaitable<Expected<std::string>> Response::text() {
    auto whole = co_await body();
    if (!whole)
        co_return whole.failure();
    std::string charset = "utf-8";
    if (auto ct = header("content-type")) {
        if (auto cs = charset_of(*ct))
            charset = *cs;
    }
    co_return decode_text(whole->view(), charset);
}

asio::awaitable<Expected<std::string>> Response::json_text() {
    auto whole = co_await body();
    if (!whole)
        co_return whole.failure();
    auto text = json_text_of_body(std::move(whole).value());
    if (!text)
        co_return fail("error decoding response body: " + text.error());
    co_return std::move(text).value();
}

asio::awaitable<Expected<std::optional<std::string_view>>> Response::next_chunk() {
    using R = Expected<std::optional<std::string_view>>;
    bool first = true;
    co_return co_await t_->wait<R>([first](Transfer& t) mutable -> std::optional<R> {
        // Only the first look gives back the block lent by the previous call.
        std::optional<std::string_view> chunk = t.lend_next(std::exchange(first, false));
        if (chunk)
            return R(chunk);
        if (t.failed())
            return R(fail(t.body_error()));
        if (!t.done())
            return std::nullopt;
        return R(std::optional<std::string_view>());
    });
}

}  // namespace corvane::http
