// The HTTP client against servers that misbehave: bodies without end, silence, redirects
// onto plain http, heads that lie about their length. Real HTTPS on loopback against
// the stand-in catalogue, and raw sockets where the exact bytes matter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/client.hpp"
#include "support/body_bytes.hpp"
#include "support/catalogue_fixture.hpp"
#include "support/manual_clock.hpp"
#include "support/raw_server.hpp"
#include "support/run.hpp"
#include "support/tunnel_proxy.hpp"

namespace {

using corvane::http::Client;
using corvane::http::ClientConfig;
using corvane::http::Headers;
using corvane::test::CatalogueServer;
using corvane::test::ManualClock;
using namespace std::chrono_literals;

class HttpFaults : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        corvane::test::clear_proxy_environment();
        pool_ = new asio::thread_pool(4);
        server_ = new CatalogueServer();
    }
    static void TearDownTestSuite() {
        delete server_;
        pool_->join();
    }
    void SetUp() override { server_->reset(); }

    static ClientConfig trusted(ClientConfig cfg = {}) {
        cfg.ca_file = server_->cert_file();
        return cfg;
    }
    static Headers key() { return {{"X-API-Key", CatalogueServer::api_key()}}; }

    // GET and the whole body as text, or "ERR " and the error text; started at once.
    static std::future<std::string> start_fetch(std::string url, ClientConfig cfg) {
        return corvane::test::start_task(pool_->get_executor(),
                                         [url, cfg]() -> asio::awaitable<std::string> {
                                             Client c(cfg);
                                             auto r = co_await c.get(url, key());
                                             if (!r)
                                                 co_return "ERR " + r.error();
                                             auto body = co_await r->text();
                                             co_return body ? *body : "ERR " + body.error();
                                         });
    }
    static std::string fetch(std::string url, ClientConfig cfg = trusted()) {
        return start_fetch(std::move(url), std::move(cfg)).get();
    }

    static CatalogueServer* server_;
    static asio::thread_pool* pool_;
};
CatalogueServer* HttpFaults::server_ = nullptr;
asio::thread_pool* HttpFaults::pool_ = nullptr;

TEST_F(HttpFaults, AWholeBodyPastTheLimitIsRefused) {
    ClientConfig limited = trusted();
    limited.body_limit = 100000;
    const std::string refusal = "the body is larger than the limit of 100000 bytes";
    struct Case {
        const char* name;
        nlohmann::json rule;
        std::string url;
    };
    std::vector<Case> cases = {
        {"declared", {{"path", "/big"}, {"body", std::string(100001, 'x')}}, server_->url("/big")},
        {"chunked",
         {{"path", "/big"}, {"body", std::string(100001, 'x')}, {"no_length", true}},
         server_->url("/big")},
        // A body without end: 1 TiB, chunked.
        {"endless",
         {{"path", "/api/download.php"}, {"no_length", true}, {"file_size", 1LL << 40}},
         server_->url("/api/download.php?id=3")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_->reset();
        server_->add_rule(c.rule);
        EXPECT_EQ(fetch(c.url, limited),
                  "ERR error reading response body for url (" + c.url + "): " + refusal);
    }
    // Exactly at the limit is fine.
    server_->add_rule({{"path", "/fits"}, {"body", std::string(100000, 'y')}, {"no_length", true}});
    EXPECT_EQ(fetch(server_->url("/fits"), limited), std::string(100000, 'y'));
}

TEST_F(HttpFaults, SilenceEndsAtTheStallLimitByTheConfiguredClock) {
    auto clock = std::make_shared<ManualClock>();
    ClientConfig cfg = trusted();
    cfg.stall_timeout = 60s;
    cfg.clock = clock;
    struct Case {
        const char* name;
        nlohmann::json rule;
        std::string step;
    };
    std::vector<Case> cases = {
        {"no head", {{"path", "/quiet"}, {"stall", true}}, "error sending request"},
        // The head and 100 bytes, then nothing for 30 s.
        {"body stops",
         {{"path", "/quiet"},
          {"body", std::string(200, 'z')},
          {"chunk_size", 100},
          {"chunk_delay_ms", 30000}},
         "error reading response body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_->reset();
        server_->add_rule(c.rule);
        auto answer = start_fetch(server_->url("/quiet"), cfg);
        // The wall clock moves, the configured one does not: still waiting.
        EXPECT_EQ(answer.wait_for(1500ms), std::future_status::timeout);
        clock->advance(59s);
        EXPECT_EQ(answer.wait_for(500ms), std::future_status::timeout);
        clock->advance(2s);
        ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(answer.get(), "ERR " + c.step + " for url (" + server_->url("/quiet") +
                                    "): no data received for 60 s");
    }
}

TEST_F(HttpFaults, ASlowBodyThatKeepsMovingGoesOn) {
    ClientConfig cfg = trusted();
    cfg.stall_timeout = 1s;
    // 10 chunks 300 ms apart: three times the limit in all, never a second of silence.
    server_->add_rule({{"path", "/slow"},
                       {"body", std::string(1000, 's')},
                       {"chunk_size", 100},
                       {"chunk_delay_ms", 300}});
    EXPECT_EQ(fetch(server_->url("/slow"), cfg), std::string(1000, 's'));
}

// Both limits at both ends, on a reply whose head comes after 300 ms: the smallest end
// it while it waits; one as long as the steady clock holds, or longer (which would wrap
// in the clock's arithmetic and end the request at once), lets it arrive.
TEST_F(HttpFaults, LimitsFromNothingToPastTheClocksEnd) {
    using std::chrono::milliseconds;
    server_->add_rule({{"path", "/late"}, {"delay_ms", 300}, {"body", "late"}});
    const std::string url = server_->url("/late");
    const std::string sending = "ERR error sending request for url (" + url + "): ";
    const milliseconds clock_end =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::duration::max());
    struct Case {
        const char* name;
        std::optional<milliseconds> timeout, stall;
        // The body; or what the error's cause says, where "timed out" stands for any of
        // libcurl's texts for its time limit, which differ by the phase it ended in
        // ("Connection timed out", "SSL connection timeout", "Connection time-out").
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"no time at all", 0ms, std::nullopt, "timed out"},
        {"a negative time", -5ms, std::nullopt, "timed out"},
        {"one millisecond", 1ms, std::nullopt, "timed out"},
        {"no silence at all", std::nullopt, 0ms, "no data received for 0 s"},
        {"a millisecond of silence", std::nullopt, 1ms, "no data received for 1 ms"},
        {"time to the clock's end", clock_end, std::nullopt, "late"},
        {"silence to the clock's end", std::nullopt, clock_end, "late"},
        {"both past the clock's end", milliseconds::max(), milliseconds::max(), "late"},
        {"the settings' longest", std::chrono::seconds(9223372036),
         std::chrono::seconds(9223372036), "late"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientConfig cfg = trusted();
        cfg.timeout = c.timeout;
        cfg.stall_timeout = c.stall;
        std::string got = fetch(url, cfg);
        if (c.answer == "late") {
            EXPECT_EQ(got, "late");
        } else if (c.answer == "timed out") {
            EXPECT_TRUE(got.starts_with(sending)) << got;
            EXPECT_NE(got.find("time"), std::string::npos) << got;
        } else {
            EXPECT_EQ(got, sending + c.answer);
        }
    }
}

TEST_F(HttpFaults, ThreeHundredWithoutLocationIsTheFinalReply) {
    server_->add_rule({{"path", "/moved"}, {"status", 302}, {"body", "{\"moved\":false}"}});
    auto [status, body] = asio::co_spawn(
                              *pool_,
                              [&]() -> asio::awaitable<std::pair<int, std::string>> {
                                  Client c(trusted());
                                  auto r = co_await c.get(server_->url("/moved"));
                                  EXPECT_TRUE(r) << r.error();
                                  auto b = co_await corvane::test::body_bytes(*r);
                                  co_return std::pair(r->status(), b ? *b : b.error());
                              },
                              asio::use_future)
                              .get();
    EXPECT_EQ(status, 302);
    EXPECT_EQ(body, "{\"moved\":false}");
}

TEST_F(HttpFaults, RedirectsOntoPlainHttpOnlyOnALoopbackHost) {
    for (std::string target :
         {"http://some.host/file.scs", "http://127.evil.example/file.scs", "http://10.0.0.1/x"}) {
        SCOPED_TRACE(target);
        server_->reset();
        server_->add_rule({{"path", "/jump"}, {"redirect", target}});
        EXPECT_EQ(fetch(server_->url("/jump")),
                  "ERR error following redirect for url (" + target +
                      "): plain http is allowed only on a loopback host");
    }
}

// Plain http on loopback is for a catalogue on loopback. A remote one that redirects
// there would have the client fetch from a local service and take its answer for the
// catalogue's; a hop over https on loopback on the way changes nothing.
TEST_F(HttpFaults, ARedirectOntoPlainHttpOnLoopbackOnlyFromLoopback) {
    CatalogueServer local({"--plain-http"});
    corvane::test::TunnelProxy proxy(static_cast<unsigned short>(server_->port()));
    ::setenv("https_proxy", proxy.address().c_str(), 1);
    const std::string remote = server_->base_url("catalogue.test");
    const std::string refused = "ERR error following redirect for url (" + local.url("/x") +
                                "): plain http is allowed only on a loopback host";
    struct Case {
        const char* name;
        std::string start;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"from loopback", server_->url("/jump"), "local service"},
        {"from a remote host", remote + "/jump", refused},
        {"from a remote host over https on loopback", remote + "/via", refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_->reset();
        local.reset();
        local.add_rule({{"path", "/x"}, {"body", "local service"}});
        server_->add_rule({{"path", "/jump"}, {"redirect", local.url("/x")}});
        server_->add_rule({{"path", "/via"}, {"redirect", server_->url("/jump")}});
        EXPECT_EQ(fetch(c.start), c.answer);
        EXPECT_EQ(local.log().size(), c.answer == refused ? 0u : 1u);
    }
    ::unsetenv("https_proxy");
    // The remote cases did go to the server as catalogue.test.
    EXPECT_THAT(proxy.targets(), ::testing::Contains(remote.substr(8)));
}

using corvane::test::RawServer;

TEST_F(HttpFaults, ALengthPastSixtyFourBitsIsNoLength) {
    // 2^64 + 1: read by hand without an overflow check it came out as 1.
    RawServer raw("HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551617\r\n\r\nhello");
    auto [length, body] =
        asio::co_spawn(
            *pool_,
            [&]() -> asio::awaitable<std::pair<std::optional<std::uint64_t>, std::string>> {
                Client c;
                auto r = co_await c.get(raw.url());
                EXPECT_TRUE(r) << r.error();
                auto b = co_await corvane::test::body_bytes(*r);
                co_return std::pair(r->content_length(), b ? *b : "ERR " + b.error());
            },
            asio::use_future)
            .get();
    EXPECT_EQ(length, std::nullopt);
    EXPECT_EQ(body, "hello");
}

}  // namespace
