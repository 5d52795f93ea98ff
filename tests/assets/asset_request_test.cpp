// Answering the page's requests: the address rules against a recording lookup, then the
// real table end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "framework/detail/asset_request.hpp"
#include "main/assets.hpp"

using namespace corvane;

namespace {

// Each address in these tests is built on the app's own origin, so a case only has to write its
// path.
const std::string kOrigin(fw::kAppOrigin);

// A lookup that finds only `stored` and records every key it was asked for.
struct RecordingLookup {
    // These are the keys the lookup answers. The body it returns is the key's own bytes, which
    // lets a test see which candidate answered.
    std::vector<std::string> stored;
    std::vector<std::string> asked = {};

    fw::AssetLookup fn() {
        // The function captures this, so the RecordingLookup must outlive every call made through
        // it.
        return [this](std::string_view key) -> std::optional<std::vector<std::uint8_t>> {
            asked.emplace_back(key);
            if (std::find(stored.begin(), stored.end(), key) == stored.end()) {
                return std::nullopt;
            }
            return std::vector<std::uint8_t>(key.begin(), key.end());
        };
    }
};

struct Answer {
    bool found;
    std::string body;  // the key that answered
    std::string mime;
    std::string err;  // standard error
};

Answer ask(std::string_view uri, const fw::AssetLookup& lookup) {
    // Standard error is captured around the call so that a test can compare the fallback line the
    // request writes.
    testing::internal::CaptureStderr();
    auto response = fw::answer_asset_request(uri, lookup);
    Answer a{response.has_value(), "", "", testing::internal::GetCapturedStderr()};
    if (response) {
        a.body.assign(response->body.begin(), response->body.end());
        a.mime = response->mime_type;
    }
    return a;
}

TEST(AssetRequest, LooksUpCandidatesInOrder) {
    struct Case {
        std::string uri;
        std::vector<std::string> asked = {};
    };
    // With nothing stored, every step is taken.
    auto steps = [](const std::string& p) {
        // For a path p, the lookups come in this order: the exact key, then p.html, then p's index
        // page, and last the host page.
        return std::vector<std::string>{"/" + p, "/" + p + ".html", "/" + p + "/index.html",
                                        "/index.html"};
    };
    // An empty address, a bare origin with a query or fragment, or another scheme, host or port
    // all go to the root steps. A path loses one trailing slash and everything from the first ? or
    // #, and its escapes are decoded, while a broken escape such as %zz stays literal.
    const std::vector<Case> cases = {
        {kOrigin, steps("index.html")},
        {kOrigin + "/", steps("index.html")},
        {kOrigin + "?q=1", steps("index.html")},
        {kOrigin + "#top", steps("index.html")},
        {"", steps("index.html")},
        {"https://elsewhere.example/app.js", steps("index.html")},
        {"corvane://localhost.example/x", steps("index.html")},
        {"corvane://localhost:8080/x", steps("index.html")},
        {kOrigin + "/x", steps("x")},
        {kOrigin + "/x/", steps("x")},
        {kOrigin + "/x//", steps("x/")},
        {kOrigin + "/x?a/b#c", steps("x")},
        {kOrigin + "/x#c?d", steps("x")},
        {kOrigin + "/a%20b%2Fc", steps("a b/c")},
        {kOrigin + "/%zz%4", steps("%zz%4")},
    };
    for (const auto& c : cases) {
        // A fresh lookup for each case means asked holds only that case's keys.
        RecordingLookup lookup;
        const Answer a = ask(c.uri, lookup.fn());
        EXPECT_FALSE(a.found) << c.uri;
        EXPECT_EQ(lookup.asked, c.asked) << c.uri;
    }
}

TEST(AssetRequest, WritesTheFallbackLineOnlyWhenTheExactPathIsMissing) {
    // /about is answered by about.html and /docs/ by the folder's index page. The fallback line
    // names the path.html candidate even when the index page is what answered.
    RecordingLookup lookup{{"/about.html", "/docs/index.html", "/index.html", "/app.js"}};
    auto a = ask(kOrigin + "/about", lookup.fn());
    EXPECT_EQ(a.body, "/about.html");
    EXPECT_EQ(a.err, "Asset `about` not found; fallback to about.html\n");

    a = ask(kOrigin + "/docs/", lookup.fn());
    EXPECT_EQ(a.body, "/docs/index.html");
    EXPECT_EQ(a.err, "Asset `docs` not found; fallback to docs.html\n");

    // An exact hit, and a request for the root itself, write no fallback line.
    a = ask(kOrigin + "/app.js", lookup.fn());
    EXPECT_EQ(a.body, "/app.js");
    EXPECT_EQ(a.err, "");

    a = ask(kOrigin + "/", lookup.fn());
    EXPECT_EQ(a.body, "/index.html");
    EXPECT_EQ(a.err, "");
}

TEST(AssetRequest, FailsWhenNotEvenTheHostPageIsThere) {
    // With none of the path's candidates stored and no /index.html either, the request fails with
    // a message naming the path.
    RecordingLookup lookup{{"/app.js"}};
    auto response = fw::answer_asset_request(kOrigin + "/nothing", lookup.fn());
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error(), "asset not found: nothing");
}

TEST(AssetRequest, OddAddressesNeitherCrashNorEscape) {
    RecordingLookup lookup{{"/index.html"}};
    // Each of these must be answered with the host page: broken escapes, empty segments, dot
    // segments, bytes that are not UTF-8, a very long path, and a text that is not an address of
    // this origin.
    for (std::string uri : {kOrigin + "/%", kOrigin + "/%%%", kOrigin + "//", kOrigin + "///",
                            kOrigin + "/../../../etc/passwd", kOrigin + "/..%2F..%2Fetc",
                            kOrigin + "/\xff\xfe", kOrigin + "?", kOrigin + "#",
                            kOrigin + std::string(100000, '/'), std::string("\0\0", 2)}) {
        const Answer a = ask(uri, lookup.fn());
        EXPECT_TRUE(a.found) << uri;
        EXPECT_EQ(a.body, "/index.html") << uri;
    }
    // A NUL byte, raw or decoded, must not cut a key short ("/index.html"): no stored
    // path holds one, so such a request is answered "not found" before any lookup.
    for (const std::string& uri :
         {kOrigin + "/index.html%00.js", kOrigin + "/%00", kOrigin + "/a%00b",
          kOrigin + std::string("/index.html\0.js", 15)}) {
        // The same lookup serves every case here, so its record is cleared first; an empty record
        // then proves that no lookup ran.
        lookup.asked.clear();
        EXPECT_FALSE(ask(uri, lookup.fn()).found);
        EXPECT_TRUE(lookup.asked.empty());
    }
}

TEST(AssetRequest, MimeTypeFollowsTheResolvedFile) {
    struct Case {
        std::string key;
        std::string mime;
    };
    // Each key is stored alone, so its exact path answers and its type comes from the final
    // extension; a dot in a folder name does not count as one.
    const std::vector<Case> cases = {
        {"/index.html", "text/html"},
        {"/a/b.js", "text/javascript"},
        {"/a.css", "text/css"},
        {"/logo.png", "image/png"},
        {"/icon.ico", "image/vnd.microsoft.icon"},
        {"/p.svg", "image/svg+xml"},
        {"/m.json", "application/json"},
        {"/f.woff2", "font/woff2"},
        {"/README", "application/octet-stream"},
        {"/a.b/README", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        RecordingLookup lookup{{c.key}};
        EXPECT_EQ(ask(kOrigin + c.key, lookup.fn()).mime, c.mime) << c.key;
    }
    // A folder path resolves to its index page, and is typed as that page.
    RecordingLookup lookup{{"/docs/index.html"}};
    // Only the index page is stored, so /docs reaches it through the candidates.
    EXPECT_EQ(ask(kOrigin + "/docs", lookup.fn()).mime, "text/html");
}

// --- the real table ---

const fw::AssetLookup kTable = [](std::string_view path) { return assets::lookup(path); };

// "<missing>" marks an absent path in the text being compared.
std::string plain(std::string_view path) {
    const auto bytes = assets::lookup(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<missing>");
}

std::string page_script() {
    // The script is found in the table by its prefix and suffix instead of having its name written
    // into the test.
    for (std::string_view p : assets::paths()) {
        if (p.starts_with("/assets/index-") && p.ends_with(".js")) {
            return std::string(p);
        }
    }
    // ADD_FAILURE records the failure but lets the test go on; the cases that use this placeholder
    // path then fail on their comparison.
    ADD_FAILURE() << "no page script in the table";
    return "/assets/index-missing.js";
}

TEST(EmbeddedPage, AnswersTheRequestsOfThePage) {
    const std::string host = plain("/index.html");
    const std::string script = page_script();
    struct Case {
        std::string uri;
        std::string served;  // path whose plain bytes answer
        std::string err;
    };
    // Against the real table, lookups are case-sensitive, so /INDEX.HTML falls back to the host
    // page. Escapes are decoded before the lookup (%69 to i, %2E to a dot), and an address of
    // another origin gets the host page with no fallback line.
    const std::vector<Case> cases = {
        {kOrigin, "/index.html", ""},
        {kOrigin + "/", "/index.html", ""},
        {kOrigin + script + "?v=1", script, ""},
        {kOrigin + script + "#x", script, ""},
        {kOrigin + "/INDEX.HTML", "/index.html",
         "Asset `INDEX.HTML` not found; fallback to INDEX.HTML.html\n"},
        {kOrigin + "/assets", "/index.html", "Asset `assets` not found; fallback to assets.html\n"},
        {kOrigin + "/assets/", "/index.html",
         "Asset `assets` not found; fallback to assets.html\n"},
        {kOrigin + "/%69con.ico", "/icon.ico", ""},
        {kOrigin + "/logo%2Epng", "/logo.png", ""},
        {"https://localhost/icon.ico", "/index.html", ""},
        {kOrigin + "/no-such-file.js", "/index.html",
         "Asset `no-such-file.js` not found; fallback to no-such-file.js.html\n"},
    };
    for (const auto& c : cases) {
        const Answer a = ask(c.uri, kTable);
        ASSERT_TRUE(a.found) << c.uri;
        EXPECT_EQ(a.body, plain(c.served)) << c.uri;
        EXPECT_EQ(a.err, c.err) << c.uri;
    }
    // Checks that the host page, whose bytes the cases above compare against, is really stored.
    EXPECT_NE(host, "<missing>");
}

TEST(EmbeddedPage, EveryStoredFileHasItsMimeType) {
    const std::map<std::string, std::string> by_extension = {
        {".html", "text/html"}, {".js", "text/javascript"},           {".css", "text/css"},
        {".png", "image/png"},  {".ico", "image/vnd.microsoft.icon"}, {".svg", "image/svg+xml"},
    };
    // Every file in the table is requested by its own path and must come back byte for byte, typed
    // by its extension.
    for (std::string_view path : assets::paths()) {
        const std::string p(path);
        // rfind gives npos when there is no dot, and min clamps it to the size, so the extension
        // is empty and the assertion below fails. For /assets/app.css, the extension is .css.
        const auto ext = p.substr(std::min(p.rfind('.'), p.size()));
        ASSERT_TRUE(by_extension.contains(ext)) << p;
        const Answer a = ask(kOrigin + p, kTable);
        ASSERT_TRUE(a.found) << p;
        EXPECT_EQ(a.mime, by_extension.at(ext)) << p;
        EXPECT_EQ(a.body, plain(path)) << p;
    }
}

}  // namespace
