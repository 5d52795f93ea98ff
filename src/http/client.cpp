#include "http/client.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "http/text.hpp"
#include "http/transfer.hpp"
#include "url/url.hpp"

namespace corvane::http {
namespace {

// Headers that carry credentials: never sent on once a redirect has left the origin.
constexpr std::array<std::string_view, 5> kCredentialHeaders = {
    "x-api-key", "authorization", "cookie", "proxy-authorization", "www-authenticate"};

bool is_credential(std::string_view name) {
    return std::any_of(kCredentialHeaders.begin(), kCredentialHeaders.end(),
                       [&](std::string_view c) { return iequals(c, name); });
}

bool is_token_char(unsigned char c) {
    return std::isalnum(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_header(const std::string& name, const std::string& value) {
    if (name.empty() || !std::all_of(name.begin(), name.end(),
                                     [](unsigned char c) { return c != 0 && is_token_char(c); })) {
        return false;
    }
    return std::none_of(value.begin(), value.end(),
                        [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

bool is_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The steady clock counts nanoseconds in 64 bits (about 292 years): a limit longer than
// that would wrap in its arithmetic and end a request at once. A negative one is 0.
constexpr auto kLongestLimit = std::chrono::duration_cast<std::chrono::milliseconds>(
    std::chrono::steady_clock::duration::max());

void clamp_limit(std::optional<std::chrono::milliseconds>& limit) {
    if (limit)
        limit = std::clamp(*limit, std::chrono::milliseconds(0), kLongestLimit);
}

// The moment `limit` from the clock's now, or the clock's end when that lies beyond it.
Clock::time_point deadline_after(const Clock& clock, std::chrono::milliseconds limit) {
    const auto now = clock.now();
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(decltype(now)::max() - now);
    return limit >= left ? decltype(now)::max() : now + limit;
}

struct Request {
    std::string url;
    const Headers* headers;
    bool left_origin;
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

// One hop: a transfer set up; started when its head is awaited.
Expected<std::shared_ptr<Transfer>> make_transfer(const std::shared_ptr<Driver>& driver,
                                                  const ClientConfig& config,
                                                  const Request& request) {
    Transfer::Setup setup{request.url, {}, config.ca_file, std::nullopt};
    for (const auto& [name, value] : *request.headers) {
        if (request.left_origin && is_credential(name))
            continue;
        setup.headers.emplace_back(name, value);
    }
    if (request.deadline) {
        // libcurl takes the milliseconds as a long; 0 would mean no limit at all.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*request.deadline -
                                                                          config.clock->now());
        setup.timeout_ms = static_cast<long>(
            std::clamp<long long>(left.count(), 1, std::numeric_limits<long>::max()));
    }
    auto t = std::make_shared<Transfer>(
        driver, std::move(setup),
        Transfer::Limits{config.stall_timeout, config.body_limit, config.clock});
    if (!t->usable())
        return fail("error sending request for url (" + request.url + "): out of memory");
    return t;
}

// On the strand: starts the transfer and waits for the final head or the end.
asio::awaitable<Status> await_head(std::shared_ptr<Transfer> t) {
    t->start();
    co_await t->until([](const Transfer& s) { return s.head_done() || s.done(); });
    if (t->head_done())
        co_return ok();
    co_return fail(t->head_error());
}

}  // namespace

struct Client::Impl {
    ClientConfig config;
    std::shared_ptr<Driver> driver;
};

// Callers resume on their own executors (each wait completes through the awaiting
// coroutine's executor); the client's transfers run on one of the network threads.
Client::Client(ClientConfig config) : impl_(std::make_unique<Impl>()) {
    impl_->config = std::move(config);
    clamp_limit(impl_->config.timeout);
    clamp_limit(impl_->config.stall_timeout);
    if (!impl_->config.clock)
        impl_->config.clock = steady_clock();
    impl_->driver = std::make_shared<Driver>();
}

Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

asio::awaitable<Expected<Response>> Client::get(std::string url, Headers headers) {
    const std::shared_ptr<Driver> driver = impl_->driver;
    const ClientConfig config = impl_->config;
    auto builder_error = [&](std::string_view why) {
        return fail("builder error for url (" + url + "): " + std::string(why));
    };

    std::optional<Url> current = Url::parse(url);
    if (!current)
        co_return builder_error("invalid URL");
    if (!current->is_web())
        co_return builder_error("URL scheme is not allowed");
    for (const auto& [name, value] : headers) {
        if (!valid_header(name, value))
            co_return builder_error("invalid header \"" + name + "\"");
    }
    const Url::Origin origin = current->origin();
    // Whether the request and every hop so far were on a loopback host.
    bool stayed_on_loopback = is_loopback_host(current->host());
    Request request{current->normalised(), &headers, false, std::nullopt};
    if (config.timeout)
        request.deadline = deadline_after(*config.clock, *config.timeout);

    for (int redirects = 0;; ++redirects) {
        auto t = make_transfer(driver, config, request);
        if (!t)
            co_return t.failure();
        Response response(*t);
        if (Status head = co_await (*t)->on_strand(&await_head); !head)
            co_return head.failure();

        // A 3xx without a Location is the final reply like any other.
        auto location = response.header("location");
        if (!is_redirect(response.status()) || !location)
            co_return std::move(response);

        auto next = current->resolve(*location);
        if (!next) {
            co_return fail("error following redirect for url (" + request.url +
                           "): invalid redirect address");
        }
        std::string target = next->normalised();
        auto refuse = [&](std::string_view why) {
            return fail("error following redirect for url (" + target + "): " + std::string(why));
        };
        if (redirects >= config.max_redirects)
            co_return refuse("too many redirects");
        if (!next->is_web())
            co_return refuse("URL scheme is not allowed");
        // The key may travel along within the origin; plain http would show it to anyone
        // on the way. Plain http on loopback is for a catalogue that itself runs on this
        // machine: a request from anywhere else must not be steered onto a local service,
        // whose answer would be taken for the remote one (and saved as a download).
        stayed_on_loopback = stayed_on_loopback && is_loopback_host(next->host());
        if (!is_secure_or_loopback(*next) || (next->scheme() == "http" && !stayed_on_loopback))
            co_return refuse("plain http is allowed only on a loopback host");
        if (next->origin() != origin)
            request.left_origin = true;
        request.url = std::move(target);
        current = std::move(next);
    }
}

std::string encode_query_value(std::string_view text) {
    curl_global_setup();
    return percent_encode(text);
}

}  // namespace corvane::http
