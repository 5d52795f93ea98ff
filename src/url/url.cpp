/*
 * Wraps libcurl's CURLU parser behind Url. parse and resolve each fill a new Handle, and every
 * accessor asks curl_url_get for one part, turning an absent part into an empty text or none.
 * Handle owns the CURLU, and CurlText frees each string libcurl hands back. The loopback and
 * scheme checks build on the parsed host and scheme, and the percent-coding helpers call libcurl's
 * escape functions without an easy handle.
 */
#include "url/url.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <limits>

namespace corvane {
namespace {

std::string to_lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](char c) {
        // Lowers only ASCII letters, independent of the C locale; every other byte passes
        // unchanged.
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return s;
}

struct CurlText {
    char* p = nullptr;
    // curl_free is called even when no string came back, and libcurl accepts a null pointer there.
    ~CurlText() { curl_free(p); }
};

// A browser's URL parser writes a blank as %20 wherever it stands (path, query and
// fragment alike); libcurl would write '+' in the query, which a server reads back as a
// plus sign on a path-like value or as a blank on a form, depending on the server.
std::string encode_blanks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == ' ')
            out += "%20";
        else
            out += c;
    }
    return out;
}

// An IPv6 literal stands in brackets in an address; the address itself is what is
// inside them. Any other host is returned as it is.
std::string_view without_brackets(std::string_view host) {
    // The size check keeps "[]" as it is instead of turning it into an empty host.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

}  // namespace

struct Url::Handle {
    // curl_url() can fail and leave u null; parse checks for this before any use.
    CURLU* u = curl_url();
    Handle() = default;
    explicit Handle(CURLU* copy) : u(copy) {}
    ~Handle() { curl_url_cleanup(u); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
        CurlText t;
        // An absent part and a failed read both give none.
        if (curl_url_get(u, part, &t.p, flags) != CURLUE_OK || !t.p)
            return std::nullopt;
        return std::string(t.p);
    }
};

Url::Url(std::unique_ptr<Handle> h) : h_(std::move(h)) {}
Url::Url(Url&&) noexcept = default;
Url& Url::operator=(Url&&) noexcept = default;
Url::~Url() = default;
// A copy duplicates the whole parsed handle, so two Urls never share one CURLU.
Url::Url(const Url& other) : h_(std::make_unique<Handle>(curl_url_dup(other.h_->u))) {}

std::optional<Url> Url::parse(std::string_view text, Options options) {
    auto h = std::make_unique<Handle>();
    // A NUL would end the c_str text early and make libcurl parse less than it was given, so such
    // a text is refused outright.
    if (!h->u || text.find('\0') != std::string_view::npos)
        return std::nullopt;
    // Without this flag, libcurl refuses schemes it does not support.
    unsigned flags = options.any_scheme ? CURLU_NON_SUPPORT_SCHEME : 0;
    std::string input = options.encode_blanks ? encode_blanks(text) : std::string(text);
    if (curl_url_set(h->u, CURLUPART_URL, input.c_str(), flags) != CURLUE_OK)
        return std::nullopt;
    return Url(std::move(h));
}

std::optional<Url> Url::resolve(std::string_view reference) const {
    if (reference.find('\0') != std::string_view::npos)
        return std::nullopt;
    // Setting the reference on a duplicate of this handle makes libcurl read it against the base,
    // which leaves this Url unchanged.
    auto h = std::make_unique<Handle>(curl_url_dup(h_->u));
    if (!h->u)
        return std::nullopt;
    // Resolving always encodes and accepts any scheme, whatever options the base was parsed with.
    unsigned flags = CURLU_URLENCODE | CURLU_NON_SUPPORT_SCHEME;
    if (curl_url_set(h->u, CURLUPART_URL, encode_blanks(reference).c_str(), flags) != CURLUE_OK)
        return std::nullopt;
    return Url(std::move(h));
}

Url::Origin Url::origin() const {
    return {scheme(), to_lower(host()), h_->get(CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("")};
}

std::string Url::scheme() const {
    return to_lower(h_->get(CURLUPART_SCHEME).value_or(""));
}

std::string Url::host() const {
    return h_->get(CURLUPART_HOST).value_or("");
}

std::string Url::bare_host() const {
    return std::string(without_brackets(host()));
}

std::optional<std::string> Url::port() const {
    return h_->get(CURLUPART_PORT);
}

bool Url::has_credentials() const {
    return h_->get(CURLUPART_USER).has_value() || h_->get(CURLUPART_PASSWORD).has_value();
}

bool Url::is_web() const {
    std::string s = scheme();
    return s == "http" || s == "https";
}

std::string Url::normalised() const {
    return h_->get(CURLUPART_URL).value_or("");
}

bool is_loopback_host(std::string_view host) {
    if (to_lower(std::string(host)) == "localhost")
        return true;
    // Only a bracketed host is read as IPv6; an unbracketed ::1 falls through to the IPv4 test and
    // fails it.
    if (std::string_view bare = without_brackets(host); bare.size() != host.size()) {
        in6_addr a6{};
        std::string inner(bare);
        // Comparing the parsed bytes lets any spelling of the loopback address match:
        // [0:0:0:0:0:0:0:1] as well as [::1].
        return inet_pton(AF_INET6, inner.c_str(), &a6) == 1 &&
               IN6_ARE_ADDR_EQUAL(&a6, &in6addr_loopback);
    }
    in_addr a4{};
    // Only a dotted quad: a name such as 127.evil.example is a DNS name like any other.
    return inet_pton(AF_INET, std::string(host).c_str(), &a4) == 1 &&
           (ntohl(a4.s_addr) >> 24) == 127;
}

bool is_secure_or_loopback(const Url& url) {
    std::string s = url.scheme();
    return s == "https" || (s == "http" && is_loopback_host(url.host()));
}

std::string percent_encode(std::string_view bytes) {
    // curl_easy_escape takes an int length, so a longer input gives the empty text instead of an
    // overflowed length.
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return {};
    CurlText out{curl_easy_escape(nullptr, bytes.data(), static_cast<int>(bytes.size()))};
    return out.p ? std::string(out.p) : std::string();
}

std::optional<std::string> percent_decode(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return std::nullopt;
    int length = 0;
    // The decoded length comes back through the out parameter, so NUL bytes decoded from %00 are
    // kept in the result.
    CurlText out{curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &length)};
    if (!out.p || length < 0)
        return std::nullopt;
    return std::string(out.p, static_cast<std::size_t>(length));
}

}  // namespace corvane
