#include <algorithm>
#include <asio/post.hpp>

#include "http/client.hpp"
#include "http/json_body.hpp"
#include "http/status.hpp"
#include "http/text.hpp"
#include "http/transfer.hpp"

namespace corvane::http {
namespace {

// On the strand: the body from here on held whole, awaited to its end.
asio::awaitable<Expected<Body>> read_whole(std::shared_ptr<Transfer> t) {
    t->hold_whole();
    co_await t->until([](const Transfer& s) { return s.done(); });
    if (t->failed())
        co_return fail(t->body_error());
    co_return t->take_whole();
}

// On the strand: the block lent last time given back, the next one awaited. Blocks that
// arrived before a failure are still handed out first.
asio::awaitable<Expected<std::optional<std::string_view>>> read_chunk(std::shared_ptr<Transfer> t) {
    t->give_back();
    co_await t->until([](const Transfer& s) { return s.has_block() || s.done(); });
    if (std::optional<std::string_view> chunk = t->lend_next())
        co_return chunk;
    if (t->failed())
        co_return fail(t->body_error());
    co_return std::optional<std::string_view>();
}

}  // namespace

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

std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& [k, v] : t_->headers) {
        if (iequals(k, name))
            return v;
    }
    return std::nullopt;
}

// The one reader of a whole body: text and json_text come through here too, so the
// body limit and the error texts are the same for each.
asio::awaitable<Expected<Body>> Response::body() {
    co_return co_await t_->on_strand(&read_whole);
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
    co_return co_await t_->on_strand(&read_chunk);
}

}  // namespace corvane::http
