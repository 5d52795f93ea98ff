// The HTTP client against the stand-in catalogue over real HTTPS on loopback, and against
// a raw socket where the exact bytes on the wire matter.
#include "http/client.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sample_bytes.hpp"
#include "support/body_bytes.hpp"
#include "support/catalogue_fixture.hpp"
#include "support/raw_server.hpp"

namespace {

using corvane::Expected;
using corvane::Json;
using corvane::http::Client;
using corvane::http::ClientConfig;
using corvane::http::Headers;
using corvane::http::Response;
using corvane::test::CatalogueServer;
using nlohmann::json;
using namespace std::chrono_literals;

// The CA bundle the suite trusts (the stand-in's certificate), unless unset on purpose.
ClientConfig trusted(ClientConfig cfg = {}) {
    // SSL_CERT_FILE is read again on each call, so a test that unsets it gets a config with no CA
    // file. An empty value counts as unset, and a ca_file the caller already chose is never
    // overwritten.
    if (const char* f = std::getenv("SSL_CERT_FILE"); f && *f && !cfg.ca_file)
        cfg.ca_file = f;
    return cfg;
}

class HttpClient : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Called first, before either server or any client exists.
        corvane::test::clear_proxy_environment();
        // Joined before exit: worker threads that outlive OpenSSL's cleanup leak its state.
        pool_ = new asio::thread_pool(4);
        // The streaming tests expect sample file 40 to arrive at exactly 3000000 bytes, matching
        // this size cap.
        server_ = new CatalogueServer({"--max-file-size", "3000000"});
        other_ = new CatalogueServer({}, server_);
        ::setenv("SSL_CERT_FILE", server_->cert_file().c_str(), 1);
    }
    // other_ was built from server_, so it is deleted first, while server_ still exists.
    static void TearDownTestSuite() {
        delete other_;
        delete server_;
        // Joined, not destroyed: a network thread may still be returning from the wake-up
        // of the last completion it posted here.
        pool_->join();
    }
    // Clears both servers before each test. The exact log sizes asserted below depend on this,
    // such as one entry in the first test and 41 in the crowd test.
    void SetUp() override {
        server_->reset();
        other_->reset();
    }

    // Runs a coroutine on a multi-threaded pool and waits for its result.
    template <class T>
    static T run(asio::awaitable<T> a) {
        // use_future makes co_spawn return a std::future. get() blocks the test thread until the
        // coroutine finishes on a pool thread, and rethrows anything it threw.
        return asio::co_spawn(*pool_, std::move(a), asio::use_future).get();
    }

    static Headers key() { return {{"X-API-Key", CatalogueServer::api_key()}}; }

    // GET and read the whole body as text; the error text on failure.
    static std::string fetch_text(std::string url, Headers h = {}, ClientConfig cfg = {}) {
        // Capturing by reference works because run() blocks until the coroutine has finished, so
        // url, h and cfg outlive every use.
        return run([&]() -> asio::awaitable<std::string> {
            Client c(trusted(cfg));
            auto r = co_await c.get(url, h);
            // Both failure points yield "ERR " plus the error text. A caller can then compare one
            // string for success and failure alike.
            if (!r)
                co_return "ERR " + r.error();
            auto body = co_await r->text();
            co_return body ? *body : "ERR " + body.error();
        }());
    }

    // Raw pointers, so the suite hooks alone decide when each object is created and destroyed.
    static CatalogueServer* server_;
    static CatalogueServer* other_;
    static asio::thread_pool* pool_;
};
// Null until SetUpTestSuite runs.
CatalogueServer* HttpClient::server_ = nullptr;
CatalogueServer* HttpClient::other_ = nullptr;
asio::thread_pool* HttpClient::pool_ = nullptr;

// The client's view of the reply is checked, then the server's log of what arrived.
TEST_F(HttpClient, SendsOnlyTheDefaultHeadersAndReadsTheHead) {
    auto [status, text, ct, body] =
        run([&]() -> asio::awaitable<std::tuple<int, std::string, std::string, std::string>> {
            Client c(trusted());
            auto r = co_await c.get(server_->url("/api/v1/site/info"), key());
            // EXPECT rather than ASSERT inside the coroutine, because gtest's ASSERT macros expand
            // to a plain return, which a coroutine cannot contain.
            EXPECT_TRUE(r) << r.error();
            auto b = co_await corvane::test::body_bytes(*r);
            co_return std::tuple(r->status(), r->status_text(),
                                 r->header("Content-Type").value_or(""), b ? *b : b.error());
        }());
    EXPECT_EQ(status, 200);
    // status_text carries the numeric code followed by the reason phrase.
    EXPECT_EQ(text, "200 OK");
    EXPECT_EQ(ct, "application/json");
    EXPECT_EQ(json::parse(body)["site_name"], "Corvane");

    auto log = server_->log();
    // Exactly one request reached the server: no retry and no extra request before the GET.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["target"], "/api/v1/site/info");
    EXPECT_EQ(log[0]["version"], "HTTP/1.1");
    // Compared as an ordered array, so only these three headers may be sent, in this order. Host
    // carries the explicit port, and X-API-Key comes from key().
    json expected =
        json::array({json::array({"Accept", "*/*"}),
                     json::array({"Host", "127.0.0.1:" + std::to_string(server_->port())}),
                     json::array({"X-API-Key", CatalogueServer::api_key()})});
    EXPECT_EQ(log[0]["headers"], expected);
}

using corvane::test::RawServer;

// RawServer answers with these fixed bytes and keeps the request bytes in raw.request. The reply
// has an interim 100 with its own header, then a 599 final head. That head repeats one header name
// in a different case, with a padded value.
TEST_F(HttpClient, ExactRequestBytesAndFinalHeadAfterInterimResponse) {
    RawServer raw(
        "HTTP/1.1 100 Continue\r\nX-Interim: yes\r\n\r\n"
        "HTTP/1.1 599 Odd\r\nContent-Length: 2\r\nX-Two: a\r\nx-two:  b \r\n\r\nhi");
    auto [text, headers, body] =
        run([&]() -> asio::awaitable<std::tuple<std::string, Headers, std::string>> {
            Client c(trusted());
            // Built outside the co_await: GCC 12 miscompiles string literals in braces there.
            Headers h = {{"X-API-Key", "k1"}, {"X-Empty", ""}};
            auto r = co_await c.get(raw.url("/p/q?x=%20y&z=1"), h);
            EXPECT_TRUE(r) << r.error();
            auto b = co_await corvane::test::body_bytes(*r);
            co_return std::tuple(r->status_text(), r->headers(), b ? *b : b.error());
        }());
    // Host comes first, then Accept, then the caller's headers in the given order. An empty value
    // is written as "X-Empty:" with no space. The query's percent escapes pass through unchanged.
    EXPECT_EQ(raw.request,
              "GET /p/q?x=%20y&z=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(raw.port) +
                  "\r\nAccept: */*\r\nX-API-Key: k1\r\nX-Empty:\r\n\r\n");
    // The reason text comes from the client, not the wire: 599 has no standard phrase, so the
    // server's "Odd" is not used.
    EXPECT_EQ(text, "599 <unknown status code>");
    // Only the final head is kept, so X-Interim is gone. Names are lower-cased, both x-two values
    // stay as separate entries in arrival order, and " b " is trimmed to "b".
    EXPECT_EQ(headers, (Headers{{"content-length", "2"}, {"x-two", "a"}, {"x-two", "b"}}));
    EXPECT_EQ(body, "hi");
}

TEST_F(HttpClient, StatusTextsAndQueryValueEncoding) {
    server_->add_rule({{"path", "/missing"}, {"status", 404}, {"body", "{}"}});
    auto st = run([&]() -> asio::awaitable<std::string> {
        Client c(trusted());
        auto r = co_await c.get(server_->url("/missing"));
        co_return r ? r->status_text() : r.error();
    }());
    EXPECT_EQ(st, "404 Not Found");

    using corvane::http::encode_query_value;
    // Space becomes %20, not +. & and + and # are escaped, so a value cannot split or end the
    // query.
    EXPECT_EQ(encode_query_value("Cars & Trucks"), "Cars%20%26%20Trucks");
    EXPECT_EQ(encode_query_value("A+B #1"), "A%2BB%20%231");
    // Bytes outside ASCII are escaped one byte at a time, in upper-case hex.
    EXPECT_EQ(encode_query_value("\xC3\xA9"), "%C3%A9");
    // Only letters, digits and - . _ ~ pass through. A literal % becomes %25, so input that is
    // already encoded gets encoded again. / ? = are escaped as well.
    EXPECT_EQ(encode_query_value("aZ09-._~%/?="), "aZ09-._~%25%2F%3F%3D");
    // Empty input gives empty output.
    EXPECT_EQ(encode_query_value(""), "");
}

// Where a redirect leads, and whether the key went along to each hop.
TEST_F(HttpClient, RedirectsKeepTheKeyOnlyWithinTheOrigin) {
    std::string here = server_->base_url(), port = std::to_string(server_->port());
    std::string there = other_->base_url();
    struct Case {
        const char* name;
        std::string location;
        CatalogueServer* target;
        bool key_kept;
    };
    std::vector<Case> cases = {
        {"relative, same origin", "/api/v1/categories", server_, true},
        {"absolute, same origin", here + "/api/v1/categories", server_, true},
        {"scheme in upper case", "HTTPS://127.0.0.1:" + port + "/api/v1/categories", server_, true},
        {"other port", there + "/api/v1/categories", other_, false},
        {"other host name", "https://localhost:" + port + "/api/v1/categories", server_, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset per case, so log.back() and the /start rule belong to this case alone.
        server_->reset();
        other_->reset();
        // Only the redirect reply carries X-Hop.
        server_->add_rule(
            {{"path", "/start"}, {"redirect", c.location}, {"headers", {{"X-Hop", "1"}}}});
        auto [status, hop] = run([&]() -> asio::awaitable<std::tuple<int, bool>> {
            Client cl(trusted());
            auto r = co_await cl.get(here + "/start", key());
            EXPECT_TRUE(r) << r.error();
            if (!r)
                co_return std::tuple(0, false);
            // The map is the final response's only.
            co_return std::tuple(r->status(), r->header("x-hop").has_value());
        }());
        // X-Hop was on the redirect only, so its absence shows headers() reflects the final
        // response alone.
        EXPECT_EQ(hop, false);
        auto log = c.target->log();
        ASSERT_FALSE(log.empty());
        // The final address, as the server that gave the final response saw it.
        const std::string final_url = "https://" +
                                      CatalogueServer::header(log.back(), "Host").value_or("") +
                                      log.back()["target"].get<std::string>();
        EXPECT_TRUE(final_url.ends_with("/api/v1/categories")) << final_url;
        EXPECT_EQ(status, c.key_kept ? 200 : 401);
        EXPECT_EQ(log.back()["target"], "/api/v1/categories");
        EXPECT_EQ(CatalogueServer::header(log.back(), "x-api-key").has_value(), c.key_kept);
    }

    // Once dropped, the key stays dropped, also when a later hop comes back.
    server_->reset();
    other_->reset();
    // The chain goes server_, then other_ (a cross-origin hop, key dropped), then back to server_,
    // where the key would be valid again.
    server_->add_rule({{"path", "/away"}, {"redirect", there + "/back"}});
    other_->add_rule(
        {{"path", "/back"}, {"status", 301}, {"redirect", here + "/api/v1/site/info"}});
    // The 401 body server_ gives when the key is missing, read as text because fetch_text does not
    // check the status.
    EXPECT_EQ(fetch_text(here + "/away", key()),
              R"({"success":false,"message":"Invalid API key"})");
    auto log = server_->log();
    // Two requests reach server_: /away with the key and /api/v1/site/info without it.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_FALSE(CatalogueServer::header(log[1], "x-api-key"));
}

TEST_F(HttpClient, TenRedirectsAreFollowedTheEleventhRefused) {
    // Rules /r0 to /r10, each redirecting to the next, alternating 302 (even i) and 307 (odd i).
    // /r11 finally answers with a body.
    for (int i = 0; i < 11; ++i) {
        server_->add_rule({{"path", "/r" + std::to_string(i)},
                           {"status", i % 2 ? 307 : 302},
                           {"redirect", "/r" + std::to_string(i + 1)}});
    }
    server_->add_rule({{"path", "/r11"}, {"body", "\"end\""}});
    // From /r0 the chain is 11 redirects and is refused. The error names /r11, the target that
    // would have been the eleventh.
    EXPECT_EQ(fetch_text(server_->url("/r1")), "\"end\"");  // 10 redirects
    EXPECT_EQ(fetch_text(server_->url("/r0")), "ERR error following redirect for url (" +
                                                   server_->url("/r11") + "): too many redirects");
    // With max_redirects 0 even the single hop from /r10 to /r11 is refused, with the same
    // message.
    ClientConfig none;
    none.max_redirects = 0;
    EXPECT_EQ(
        fetch_text(server_->url("/r10"), {}, none),
        "ERR error following redirect for url (" + server_->url("/r11") + "): too many redirects");
}

TEST_F(HttpClient, RedirectToAnotherSchemeIsRefused) {
    for (std::string target : {"ftp://127.0.0.1/file", "file:///etc/passwd"}) {
        // The rule is added again on each pass, one per target.
        server_->add_rule({{"path", "/jump"}, {"times", 1}, {"redirect", target}});
        std::string r = fetch_text(server_->url("/jump"));
        EXPECT_TRUE(r.starts_with("ERR error following redirect for url (")) << r;
        EXPECT_NE(r.find("URL scheme is not allowed"), std::string::npos) << r;
    }
}

// Error texts fall into families, each naming the address. "builder error" comes before anything
// is sent. "error sending request" covers connecting, TLS and timeouts on the head. "error reading
// response body" covers what fails later.
TEST_F(HttpClient, BuilderAndSendingErrorsNameTheAddress) {
    EXPECT_TRUE(fetch_text("not a url").starts_with("ERR builder error for url (not a url): "))
        << fetch_text("not a url");
    EXPECT_EQ(fetch_text("ftp://127.0.0.1/x"),
              "ERR builder error for url (ftp://127.0.0.1/x): URL scheme is not allowed");
    // CR LF inside a header value is refused while building, before any connection.
    EXPECT_TRUE(fetch_text(server_->url("/"), {{"X-API-Key", "a\r\nInjected: 1"}})
                    .starts_with("ERR builder error for url ("));

    // A port nothing listens on.
    asio::io_context io;
    // Binding port 0 lets the system pick a free port. Closing the acceptor leaves an address with
    // nothing listening.
    asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    std::string url = "http://127.0.0.1:" + std::to_string(a.local_endpoint().port()) + "/x";
    a.close();
    std::string r = fetch_text(url);
    EXPECT_TRUE(r.starts_with("ERR error sending request for url (" + url + "): ")) << r;
    EXPECT_NE(r.find("Couldn't connect to server"), std::string::npos) << r;

    // An untrusted certificate: a client made without our CA bundle.
    std::string saved = server_->cert_file();
    ::unsetenv("SSL_CERT_FILE");
    r = fetch_text(server_->url("/api/v1/categories"));
    ::setenv("SSL_CERT_FILE", saved.c_str(), 1);
    EXPECT_TRUE(r.starts_with("ERR error sending request for url (" +
                              server_->url("/api/v1/categories") + "): "))
        << r;
}

// Each case gives the declared Content-Type, the body bytes as hex, and the UTF-8 text that text()
// must return. A quoted or differently cased charset name is accepted. No charset means UTF-8. An
// invalid byte is replaced rather than failing. An unknown charset name does not make the read
// fail.
TEST_F(HttpClient, TextIsDecodedByTheReplysCharset) {
    struct Case {
        const char* content_type;
        const char* hex;
        std::string text;
    };
    std::vector<Case> cases = {
        {"text/plain; charset=iso-8859-1", "636166e9", "caf\xC3\xA9"},
        {"text/plain; charset=\"Latin1\"", "a3e9", "\xC2\xA3\xC3\xA9"},
        {"text/html; charset=windows-1252", "80", "\xE2\x82\xAC"},
        {"text/plain", "636166c3a9", "caf\xC3\xA9"},
        {"text/plain; charset=utf-8", "61ff62",
         "a\xEF\xBF\xBD"
         "b"},
        {"text/plain; charset=no-such-charset", "6869", "hi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content_type);
        server_->add_rule({{"path", "/t"},
                           {"times", 1},
                           {"body_hex", c.hex},
                           {"headers", {{"Content-Type", c.content_type}}}});
        // Each case adds a /t rule and reads it once.
        EXPECT_EQ(fetch_text(server_->url("/t")), c.text);
    }
}

// The JSON reader's verdict on a body: the value's text, or the decoding error text.
std::string json_of(asio::thread_pool& pool, const std::string& url) {
    return asio::co_spawn(
               pool,
               [&]() -> asio::awaitable<std::string> {
                   Client c(trusted());
                   auto r = co_await c.get(url);
                   if (!r)
                       co_return "ERR " + r.error();
                   auto j = co_await r->json_text();
                   co_return j ? *j : "ERR " + j.error();
               },
               asio::use_future)
        .get();
}

// Nesting depth 127 is accepted and 128 refused. Column 128 is the 128th '[', where the limit is
// crossed.
TEST_F(HttpClient, JsonBodyIsExactlyOneValueNestedAtMost127Levels) {
    struct Case {
        std::string body;
        std::string result;  // the value written back, or the start of the error
    };
    std::vector<Case> cases = {
        {" \t\r\n{\"b\":1,\"a\":[true,null]}\n ", R"({"b":1,"a":[true,null]})"},
        {"null", "null"},
        {std::string(127, '[') + std::string(127, ']'),
         std::string(127, '[') + std::string(127, ']')},
        {std::string(128, '[') + std::string(128, ']'),
         "ERR error decoding response body: recursion limit exceeded at line 1 column 128"},
        // One error style for every reader of a JSON body: the message and its position.
        {"<html>oops</html>",
         "ERR error decoding response body: syntax error while parsing value - invalid literal; "
         "last read: '<' at line 1 column 1"},
        {"",
         "ERR error decoding response body: syntax error while parsing value - unexpected end "
         "of input; expected '[', '{', or a literal at line 1 column 0"},
        {"{\"a\":1} {\"b\":2}",
         "ERR error decoding response body: trailing characters at line 1 column 9"},
        {"[1,]", "ERR error decoding response body: trailing comma at line 1 column 4"},
        {"[1e400]",
         "ERR error decoding response body: number overflow parsing '1e400' at line 1 column 6"},
        // The same rule as the record readers: no byte-order mark, nothing after a NUL.
        {"\xEF\xBB\xBF{}",
         "ERR error decoding response body: syntax error while parsing value - "
         "invalid literal; last read: '\xEF' at line 1 column 1"},
        {std::string("{\"a\":1}\0garbage", 15),
         "ERR error decoding response body: trailing characters at line 1 column 8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 40));
        server_->add_rule({{"path", "/j"}, {"times", 1}, {"body", c.body}});
        std::string got = json_of(*pool_, server_->url("/j"));
        // Errors are compared by prefix, values in full. Values come back as compact text with key
        // order kept: the first case's "b" stays before "a", and its surrounding whitespace is
        // dropped.
        if (c.result.starts_with("ERR")) {
            EXPECT_TRUE(got.starts_with(c.result)) << got;
        } else {
            EXPECT_EQ(got, c.result);
        }
    }
}

// Result of reading one response as a stream.
struct Streamed {
    std::string body;
    std::size_t chunks = 0;
    // Content-Length as the client reports it; nullopt when the reply declares none.
    std::optional<std::uint64_t> length;
    // Empty when the read succeeded.
    std::string error;
};

// Reads the stream to its end or its first error, counting the chunks.
asio::awaitable<void> read_to_end(Response& r, Streamed& s) {
    for (;;) {
        auto chunk = co_await r.next_chunk();
        if (!chunk) {
            s.error = chunk.error();
            co_return;
        }
        if (!*chunk)
            co_return;
        // The end is signalled by an empty optional, never by an empty chunk.
        EXPECT_FALSE((*chunk)->empty());
        s.body.append(**chunk);
        ++s.chunks;
    }
}

// cfg and h are captured by reference. get() blocks until the coroutine ends, so they outlive it.
Streamed stream(asio::thread_pool& pool, const std::string& url, ClientConfig cfg = {},
                Headers h = {}) {
    return asio::co_spawn(
               pool,
               [&]() -> asio::awaitable<Streamed> {
                   Streamed s;
                   Client c(trusted(cfg));
                   auto r = co_await c.get(url, h);
                   if (!r) {
                       s.error = r.error();
                       co_return s;
                   }
                   // Read from the head before any body, so a body that ends early still shows the
                   // declared length.
                   s.length = r->content_length();
                   co_await read_to_end(*r, s);
                   co_return s;
               },
               asio::use_future)
        .get();
}

TEST_F(HttpClient, BodyAsAStreamOfChunks) {
    // The largest sample file, consumed slower than it arrives at first so the
    // transfer pauses and resumes.
    auto s = stream(*pool_, server_->url("/api/download.php?id=40"), {}, key());
    EXPECT_EQ(s.error, "");
    EXPECT_EQ(s.length, 3000000u);
    EXPECT_EQ(s.body.size(), 3000000u);
    EXPECT_TRUE(s.body == corvane::catalogue::sample_file_bytes(40, 3000000));
    // 3000000 / 524288 is 5 in integer division. At least five chunks means the body is not handed
    // over in one piece.
    EXPECT_GE(s.chunks, 3000000u / (512 * 1024));

    auto slow = asio::co_spawn(
                    *pool_,
                    [&]() -> asio::awaitable<std::string> {
                        Client c(trusted());
                        auto r = co_await c.get(server_->url("/api/download.php?id=40"), key());
                        std::string all;
                        // Sleeping 100 ms after each of the first three chunks blocks this pool
                        // thread, so the consumer lags behind the network.
                        for (int i = 0;; ++i) {
                            auto chunk = co_await r->next_chunk();
                            if (!chunk || !*chunk)
                                break;
                            all.append(**chunk);
                            if (i < 3)
                                std::this_thread::sleep_for(100ms);
                        }
                        co_return all;
                    },
                    asio::use_future)
                    .get();
    EXPECT_TRUE(slow == corvane::catalogue::sample_file_bytes(40, 3000000));

    // Without a declared length; and an empty body.
    server_->add_rule(
        {{"path", "/api/download.php"}, {"times", 1}, {"no_length", true}, {"chunk_size", 1000}});
    s = stream(*pool_, server_->url("/api/download.php?id=5"), {}, key());
    EXPECT_EQ(s.error, "");
    EXPECT_EQ(s.length, std::nullopt);
    EXPECT_TRUE(s.body == corvane::catalogue::sample_file_bytes(5, s.body.size()));
    EXPECT_GT(s.body.size(), 1000u);

    server_->add_rule({{"path", "/empty"}, {"times", 1}, {"body", ""}});
    s = stream(*pool_, server_->url("/empty"));
    EXPECT_EQ(s.error, "");
    // An empty body declares length 0 and ends at once, with no chunk at all.
    EXPECT_EQ(s.length, 0u);
    EXPECT_EQ(s.chunks, 0u);
}

TEST_F(HttpClient, ABodyThatStopsEarlyIsAStreamError) {
    struct Case {
        const char* name;
        json rule;
    };
    // The first case promises 100000 bytes but sends 5000. The other two close the connection
    // after 20000 bytes, with a declared length and without.
    std::vector<Case> cases = {
        {"declared longer", {{"body", std::string(5000, 'x')}, {"declared_length", 100000}}},
        {"cut with length", {{"body", std::string(50000, 'x')}, {"truncate_after", 20000}}},
        {"cut chunked",
         {{"body", std::string(50000, 'x')}, {"truncate_after", 20000}, {"no_length", true}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.rule["path"] = "/cut";
        c.rule["times"] = 1;
        server_->add_rule(c.rule);
        auto s = stream(*pool_, server_->url("/cut"));
        EXPECT_TRUE(s.error.starts_with("error reading response body for url (" +
                                        server_->url("/cut") + "): "))
            << s.error;
        // Only bytes that were sent are handed over, and all are 'x': nothing is padded or
        // invented at the cut.
        EXPECT_LE(s.body.size(), 20000u);
        EXPECT_EQ(s.body, std::string(s.body.size(), 'x'));

        // Added again for a second request, which reads the whole body and must fail with the same
        // family of error.
        server_->add_rule(c.rule);
        std::string whole = fetch_text(server_->url("/cut"));
        EXPECT_TRUE(whole.starts_with("ERR error reading response body for url (")) << whole;
    }
}

TEST_F(HttpClient, TheTimeLimitCoversTheHeadAndTheBody) {
    ClientConfig limit;
    // One limit of 1500 ms. The three scenarios below show it covers the head, the body and the
    // sum of redirect hops.
    limit.timeout = 1500ms;
    server_->add_rule({{"path", "/stall"}, {"stall", true}});
    auto t0 = std::chrono::steady_clock::now();
    std::string r = fetch_text(server_->url("/stall"), {}, limit);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_TRUE(
        r.starts_with("ERR error sending request for url (" + server_->url("/stall") + "): "))
        << r;
    EXPECT_NE(r.find("timed out"), std::string::npos) << r;
    // The window is 1400 ms to 5 s, loose enough for scheduling, yet it shows the limit and not
    // some longer default ended the wait.
    EXPECT_GE(took, 1400ms);
    EXPECT_LT(took, 5s);

    // The head comes at once; the body's bytes trickle in past the limit.
    server_->add_rule({{"path", "/slow"},
                       {"body", std::string(40, 'y')},
                       {"chunk_size", 1},
                       {"chunk_delay_ms", 100}});
    auto s = stream(*pool_, server_->url("/slow"), limit);
    EXPECT_TRUE(s.error.starts_with("error reading response body for url (")) << s.error;
    EXPECT_NE(s.error.find("timed out"), std::string::npos) << s.error;
    EXPECT_GT(s.body.size(), 0u);
    EXPECT_LT(s.body.size(), 40u);

    // A consumer that stops reading: the paused transfer still ends at the limit, after
    // the chunks that had arrived.
    server_->add_rule({{"path", "/api/download.php"}, {"times", 1}, {"file_size", 256 << 20}});
    auto paused = asio::co_spawn(
                      *pool_,
                      [&]() -> asio::awaitable<Streamed> {
                          Streamed s;
                          Client c(trusted(limit));
                          auto r = co_await c.get(server_->url("/api/download.php?id=7"), key());
                          std::this_thread::sleep_for(2500ms);
                          co_await read_to_end(*r, s);
                          co_return s;
                      },
                      asio::use_future)
                      .get();
    // The error comes only after the buffered chunks, so body is non-empty but short of the full
    // file.
    EXPECT_NE(paused.error.find("timed out"), std::string::npos) << paused.error;
    EXPECT_GT(paused.body.size(), 0u);
    EXPECT_LT(paused.body.size(), 256u << 20);

    // The limit runs over redirects too: each hop waits, together they pass it.
    for (int i = 0; i < 4; ++i) {
        server_->add_rule({{"path", "/d" + std::to_string(i)},
                           {"delay_ms", 500},
                           {"redirect", "/d" + std::to_string(i + 1)}});
    }
    r = fetch_text(server_->url("/d0"), {}, limit);
    EXPECT_NE(r.find("timed out"), std::string::npos) << r;
}

// 40 requests of 300 ms each, one after another, would take 12 s. Finishing under 6 s shows they
// overlap with each other and with the download.
TEST_F(HttpClient, ManyRequestsInFlightWhileDownloadsRun) {
    // A slow download keeps running while a crowd of small requests come and go on the
    // same client and on clients of their own.
    server_->add_rule(
        {{"path", "/api/download.php"}, {"chunk_delay_ms", 20}, {"chunk_size", 65536}});
    server_->add_rule({{"path", "/wait"}, {"delay_ms", 300}, {"body", "[1]"}});
    auto t0 = std::chrono::steady_clock::now();
    auto result = asio::co_spawn(
                      *pool_,
                      [&]() -> asio::awaitable<std::pair<int, std::size_t>> {
                          Client shared(trusted());
                          auto download =
                              co_await shared.get(server_->url("/api/download.php?id=40"), key());
                          EXPECT_TRUE(download);
                          int ok = 0;
                          std::vector<std::future<bool>> small;
                          for (int i = 0; i < 40; ++i) {
                              small.push_back(asio::co_spawn(
                                  *pool_,
                                  [&, i]() -> asio::awaitable<bool> {
                                      // Odd i get a client of their own; even i share the
                                      // download's client, 20 of each.
                                      std::optional<Client> own;
                                      if (i % 2)
                                          own.emplace(trusted());
                                      Client& c = own ? *own : shared;
                                      auto r = co_await c.get(server_->url("/wait"));
                                      if (!r)
                                          co_return false;
                                      auto j = co_await r->json_text();
                                      // The bool adds 1 to ok when the body is exactly [1].
                                      co_return j&&* j == "[1]";
                                  },
                                  asio::use_future));
                          }
                          std::size_t got = 0;
                          // The download is drained first, while the small requests run on other
                          // pool threads.
                          for (;;) {
                              auto chunk = co_await download->next_chunk();
                              if (!chunk || !*chunk)
                                  break;
                              got += (*chunk)->size();
                          }
                          // Waits on each small request's future and counts successes.
                          for (auto& f : small)
                              ok += f.get();
                          co_return std::pair(ok, got);
                      },
                      asio::use_future)
                      .get();
    EXPECT_EQ(result.first, 40);
    EXPECT_EQ(result.second, 3000000u);
    // 41 is one download plus the 40 small requests.
    EXPECT_EQ(server_->log().size(), 41u);
    // They waited at the server together: one after another would take 12 s.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 6s);
}

// The large download is dropped after one chunk, with most of its body unread. The same client
// must then still complete another request.
TEST_F(HttpClient, AnAbandonedDownloadLeavesTheClientUsable) {
    auto r = run([&]() -> asio::awaitable<std::string> {
        Client c(trusted());
        {
            auto big = co_await c.get(server_->url("/api/download.php?id=40"), key());
            // One chunk is read so the transfer is under way before the response goes out of
            // scope.
            auto first = co_await big->next_chunk();
            EXPECT_TRUE(first && *first);
        }
        auto again = co_await c.get(server_->url("/api/v1/mods/12/download"), key());
        auto body = co_await corvane::test::body_bytes(*again);
        co_return body ? *body : body.error();
    }());
    // Only the presence of the "download_url" key is checked, not its value.
    EXPECT_NE(r.find("\"download_url\""), std::string::npos) << r;
}

}  // namespace
