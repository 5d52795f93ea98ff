// The stand-in's own behaviour that other suites rely on: routes, key checks, rules, log.
#include <gtest/gtest.h>

#include "sample_bytes.hpp"
#include "support/catalogue_fixture.hpp"

namespace {

using corvane::test::CatalogueServer;

// A blocking GET with libcurl easy, enough to look at the stand-in from outside.
struct Reply {
    // status stays 0 when no reply arrived; rc holds libcurl's result code.
    long status = 0;
    std::string body;
    std::string headers;
    CURLcode rc = CURLE_OK;
};

Reply fetch(const CatalogueServer& s, const std::string& path, bool with_key = true) {
    Reply r;
    CURL* h = curl_easy_init();
    std::string url = s.url(path), cert = s.cert_file();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CAINFO, cert.c_str());
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
    std::string key = "X-API-Key: " + CatalogueServer::api_key();
    curl_slist* hs = with_key ? curl_slist_append(nullptr, key.c_str()) : nullptr;
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, hs);
    // The unary plus turns the captureless lambda into a plain function pointer, which is what
    // libcurl's variadic setopt needs. libcurl always passes a size of 1, so n is the byte count,
    // and returning it accepts all the data.
    auto append = +[](char* p, size_t, size_t n, void* s) -> size_t {
        static_cast<std::string*>(s)->append(p, n);
        return n;
    };
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, append);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &r.headers);
    r.rc = curl_easy_perform(h);
    // Read even after a failed perform, so a cut-off reply still reports the status it had.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
    curl_slist_free_all(hs);
    curl_easy_cleanup(h);
    return r;
}

class StandIn : public ::testing::Test {
  protected:
    // One server is shared by the suite, and --max-file-size 300000 caps the generated file sizes
    // checked below. SetUp resets rules and log before each test, so no rule or logged request
    // carries over between tests.
    static void SetUpTestSuite() { server_ = new CatalogueServer({"--max-file-size", "300000"}); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { server_->reset(); }
    static CatalogueServer* server_;
};
CatalogueServer* StandIn::server_ = nullptr;

TEST_F(StandIn, ServesTheCatalogueWithTheKey) {
    auto info = fetch(*server_, "/api/v1/site/info");
    ASSERT_EQ(info.rc, CURLE_OK);
    EXPECT_EQ(info.status, 200);
    EXPECT_EQ(nlohmann::json::parse(info.body)["site_name"], "Corvane");

    auto cats = nlohmann::json::parse(fetch(*server_, "/api/v1/categories").body);
    EXPECT_GE(cats["categories"].size(), 4u);

    auto page = nlohmann::json::parse(
        fetch(*server_, "/api/v1/mods?page=1&limit=50&category=Euro%20Truck%20Simulator%202").body);
    ASSERT_FALSE(page["data"].empty());
    bool has_12 = false;
    for (const auto& m : page["data"]) {
        EXPECT_EQ(m["category"], "Euro Truck Simulator 2");
        if (m["id"] == 12)
            has_12 = m["author"] == "fennlowe";
    }
    EXPECT_TRUE(has_12);

    // An empty category filter yields an empty page rather than every mod.
    auto none =
        nlohmann::json::parse(fetch(*server_, "/api/v1/mods?page=1&limit=5&category=").body);
    EXPECT_TRUE(none["data"].empty());
}

TEST_F(StandIn, ChecksTheKeyExceptOnSearchAndPictures) {
    for (const char* path :
         {"/api/v1/site/info", "/api/v1/categories", "/api/v1/mods?page=1&limit=1",
          "/api/v1/mods/12/download", "/api/download.php?id=12"}) {
        // Every one of these paths answers 401 with the same JSON message when the key is missing.
        auto r = fetch(*server_, path, false);
        EXPECT_EQ(r.status, 401) << path;
        EXPECT_EQ(nlohmann::json::parse(r.body)["message"], "Invalid API key");
    }
    // Search needs no key and returns a bare array whose category is an object, unlike the paged
    // /mods listing.
    auto search = fetch(*server_, "/api/v1/mods/search?q=&page=1&limit=100", false);
    EXPECT_EQ(search.status, 200);
    auto list = nlohmann::json::parse(search.body);
    ASSERT_TRUE(list.is_array());
    EXPECT_GE(list.size(), 24u);
    EXPECT_TRUE(list[0]["category"].is_object());

    auto png = fetch(*server_, "/images/mod-12.png", false);
    EXPECT_EQ(png.status, 200);
    // Bytes 1 to 3 of a PNG signature spell PNG.
    EXPECT_EQ(png.body.substr(1, 3), "PNG");
}

TEST_F(StandIn, FilesAreGeneratedAndTheLargestHasTheSetSize) {
    auto info = nlohmann::json::parse(fetch(*server_, "/api/v1/mods/12/download").body);
    std::string url = info["download_url"];
    auto file = fetch(*server_, url);
    EXPECT_EQ(file.body.size(), info["content_length"].get<std::size_t>());
    // The file is generated from the mod id and length, so it compares equal to
    // sample_file_bytes(12, size).
    EXPECT_EQ(file.body, corvane::catalogue::sample_file_bytes(12, file.body.size()));
    EXPECT_NE(file.headers.find("filename=\"balkan_border_crossings.scs\""), std::string::npos);

    std::uint64_t largest = 0;
    auto list =
        nlohmann::json::parse(fetch(*server_, "/api/v1/mods/search?q=&page=1&limit=1000").body);
    for (const auto& m : list)
        largest = std::max(largest, m["file_size"].get<std::uint64_t>());
    // With the cap at 300000, the largest mod in the full search list has exactly that size.
    EXPECT_EQ(largest, 300000u);
}

TEST_F(StandIn, RulesShapeRepliesAndTheLogRecordsRequests) {
    // times 1 applies the rule to one request only; the next request gets the normal reply.
    server_->add_rule({{"path", "/api/v1/categories"},
                       {"times", 1},
                       {"status", 500},
                       {"body", "<html>down</html>"},
                       {"headers", {{"Content-Type", "text/html"}}}});
    auto r = fetch(*server_, "/api/v1/categories");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "<html>down</html>");
    EXPECT_EQ(fetch(*server_, "/api/v1/categories").status, 200);  // times: 1

    server_->add_rule({{"path", "/api/download.php"},
                       {"content_disposition", "attachment; filename=x.scs"},
                       {"file_size", 10}});
    auto f = fetch(*server_, "/api/download.php?id=3");
    EXPECT_EQ(f.body.size(), 10u);
    EXPECT_NE(f.headers.find("filename=x.scs"), std::string::npos);

    // truncate_after 10 cuts the 1000-byte body after 10 bytes, which libcurl reports as a partial
    // file.
    server_->add_rule({{"path", "/cut"}, {"body", std::string(1000, 'a')}, {"truncate_after", 10}});
    EXPECT_EQ(fetch(*server_, "/cut").rc, CURLE_PARTIAL_FILE);

    auto log = server_->log();
    // Four requests since SetUp: two to categories, one to download.php and one to /cut. log[0] is
    // the first of them, and its header is looked up by a lowercase name.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0]["target"], "/api/v1/categories");
    EXPECT_EQ(CatalogueServer::header(log[0], "x-api-key"), CatalogueServer::api_key());
}

}  // namespace
