// A parsed web address. One owner of libcurl's URL parser for the whole program, so the
// page's origin check, the download address rule and the HTTP client all read an
// address the same way. A library of its own below the framework: it knows nothing of
// the app or of the HTTP client.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

class Url {
  public:
    struct Options {
        // Accept schemes libcurl does not speak (the page's own scheme, for one).
        bool any_scheme = false;
        // Write blanks as %20 instead of refusing them, as a browser's parser does.
        bool encode_blanks = false;
    };

    static std::optional<Url> parse(std::string_view text, Options options);
    static std::optional<Url> parse(std::string_view text) { return parse(text, Options{}); }
    // `reference` read against this address (a redirect's Location, say); blanks become
    // %20 and bytes outside ASCII are percent-encoded.
    std::optional<Url> resolve(std::string_view reference) const;

    struct Origin {
        std::string scheme, host, port;
        bool operator==(const Origin&) const = default;
    };
    // Scheme and host in lower case, the scheme's default port filled in.
    Origin origin() const;

    std::string scheme() const;  // lower case
    std::string host() const;    // as parsed: an IPv6 literal keeps its brackets
    // The host without the brackets of an IPv6 literal ("::1" for [::1]): the form a
    // peer's name or address is compared in outside an address text.
    std::string bare_host() const;
    // The port written in the address, if any; origin() fills in the default.
    std::optional<std::string> port() const;
    bool has_credentials() const;  // a user name or a password
    bool is_web() const;           // http or https
    std::string normalised() const;

    Url(Url&&) noexcept;
    Url& operator=(Url&&) noexcept;
    ~Url();
    Url(const Url&);
    Url& operator=(const Url&) = delete;

  private:
    struct Handle;
    explicit Url(std::unique_ptr<Handle> h);
    std::unique_ptr<Handle> h_;
};

// A loopback host: an IPv4 literal in 127.0.0.0/8, the IPv6 literal [::1], or the name
// localhost in any letter case. Hosts as Url::host() gives them.
bool is_loopback_host(std::string_view host);

// The rule for every address that carries the catalogue's key: https, or plain http on
// a loopback host.
bool is_secure_or_loopback(const Url& url);

// Percent-coding, libcurl's: RFC 3986 unreserved bytes kept, every other byte %XX in
// upper case (a blank is %20, never '+'). Empty when libcurl cannot allocate.
std::string percent_encode(std::string_view bytes);
// Every %XX decoded; a "%" that does not start two hex digits stays as it is. None when
// libcurl cannot decode it (a text too long for it, no memory).
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace corvane
