// A measurement, not a test: the peak memory of holding a large reply body whole, and
// how a body without end is refused. Prints figures; run by hand:
//   build/tests/http/http_body_memory
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "http/client.hpp"
#include "support/catalogue_fixture.hpp"
#include "support/peak_memory.hpp"

namespace {

using corvane::http::Client;
using corvane::http::ClientConfig;
using corvane::test::CatalogueServer;

using corvane::test::status_kib;

using corvane::test::reset_peak;

// outcome holds "N bytes held" or the client's error text. extra_peak_kib is the peak resident
// size after the read minus the resident size before it, in KiB.
struct Figures {
    std::string outcome;
    double seconds = 0;
    long extra_peak_kib = 0;
};

Figures read_whole(asio::thread_pool& pool, const std::string& url, ClientConfig cfg) {
    // The peak is reset first, so VmHWM reflects only this read and not an earlier one in the same
    // process.
    reset_peak();
    long base = status_kib("VmRSS:");
    auto t0 = std::chrono::steady_clock::now();
    // Blocks on the future, so seconds covers the connection, the head and the whole body.
    std::string outcome =
        asio::co_spawn(
            pool,
            [&]() -> asio::awaitable<std::string> {
                Client c(cfg);
                // Built outside the co_await: GCC 12 miscompiles string
                // literals in braces there.
                corvane::http::Headers key;
                key.emplace_back("X-API-Key", CatalogueServer::api_key());
                auto r = co_await c.get(url, key);
                if (!r)
                    co_return r.error();
                auto body = co_await r->body();
                co_return body ? std::to_string(body->size()) + " bytes held" : body.error();
            },
            asio::use_future)
            .get();
    Figures f;
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    f.outcome = outcome;
    f.extra_peak_kib = status_kib("VmHWM:") - base;
    return f;
}

}  // namespace

int main() {
    asio::thread_pool pool(2);
    CatalogueServer server;
    ClientConfig cfg;
    cfg.ca_file = server.cert_file();
    // The 512 MiB limit is above the 256 MiB bodies, so those reads complete, while the 1 TiB body
    // below must be cut off by the limit.
    cfg.body_limit = std::uint64_t{512} << 20;  // the catalogue reads' default
    const std::uint64_t size = std::uint64_t{256} << 20;
    const std::string url = server.url("/api/download.php?id=3");

    // false sends a Content-Length; true sends the same 256 MiB chunked with no length.
    for (bool chunked : {false, true}) {
        server.reset();
        server.add_rule({{"path", "/api/download.php"},
                         {"file_size", size},
                         {"no_length", chunked},
                         {"chunk_size", 65536}});
        Figures f = read_whole(pool, url, cfg);
        std::printf(
            "256 MiB body, %s: %s in %.2f s; peak extra resident %.1f MiB = %.2fx the body\n",
            chunked ? "chunked" : "declared length", f.outcome.c_str(), f.seconds,
            f.extra_peak_kib / 1024.0, f.extra_peak_kib * 1024.0 / double(size));
    }
    server.reset();
    server.add_rule({{"path", "/api/download.php"},
                     {"file_size", std::uint64_t{1} << 40},
                     {"no_length", true},
                     {"chunk_size", 65536}});
    // The outcome printed here is the client's refusal text, not a byte count.
    Figures f = read_whole(pool, url, cfg);
    std::printf(
        "endless body (1 TiB, chunked), limit 512 MiB: \"%s\" after %.2f s; peak extra "
        "resident %.1f MiB\n",
        f.outcome.c_str(), f.seconds, f.extra_peak_kib / 1024.0);
    // Waits for the pool's threads before the server is destroyed at the end of main.
    pool.join();
}
