// Where a download's two requests may go: the file address the catalogue names, written
// as a browser would, and the redirects of the file reply. The requests carry the API
// key, so the address rule of the base holds for every hop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>
#include <thread>

#include "download_support.hpp"

namespace corvane::test {
namespace {

using ::testing::HasSubstr;
using Json = nlohmann::json;

auto* const catalogue_env =
    ::testing::AddGlobalTestEnvironment(new corvane::test::CatalogueEnvironment);

// A plain-http proxy on loopback that answers every request with a small file: what a
// request sent on plain http to another host would meet on the way.
struct Proxy {
    Proxy() : acceptor(io, {asio::ip::make_address("127.0.0.1"), 0}) {
        thread = std::thread([this] {
            asio::ip::tcp::socket s(io);
            std::error_code ec;
            acceptor.accept(s, ec);
            if (ec)
                return;
            asio::read_until(s, asio::dynamic_buffer(request), "\r\n\r\n", ec);
            std::string reply =
                "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nforged";
            asio::write(s, asio::buffer(reply), ec);
        });
    }
    ~Proxy() {
        // A blocking accept wakes only for a connection: give it one if nobody came.
        asio::ip::tcp::socket wake(io);
        std::error_code ec;
        wake.connect(acceptor.local_endpoint(), ec);
        wake.close(ec);
        thread.join();
    }
    std::string address() const {
        return "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
    }
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor;
    std::string request;
    std::thread thread;
};

class DownloadAddress : public ::testing::Test {
  protected:
    void SetUp() override { cat().reset(); }
    void info_rule(const Json& body) {
        cat().add_rule({{"path", "/api/v1/mods/1/download"}, {"body", body.dump()}});
    }
    TempHome home_;
    const cmd::Settings settings_ = download_settings(home_);
};

TEST_F(DownloadAddress, BlanksInTheFileAddressAreSentEncoded) {
    // Rules match the path as sent, before decoding.
    cat().add_rule({{"path", "/files/a%20b.scs"},
                    {"body", "twelve bytes"},
                    {"headers", {{"Content-Disposition", "attachment; filename=\"a b.scs\""}}}});
    info_rule({{"download_url", "/files/a b.scs?from=mod list&x=1"}});
    Outcome o = download(settings_, kMod);
    ASSERT_TRUE(o.result) << o.result.error();
    EXPECT_EQ(file_bytes(*o.result), "twelve bytes");
    EXPECT_EQ(o.lines.at(0), "Download URL: /files/a b.scs?from=mod list&x=1");
    auto log = cat().log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1]["target"], "/files/a%20b.scs?from=mod%20list&x=1");
}

TEST_F(DownloadAddress, ABlankDoesNotOpenAWayOffTheCatalogueHost) {
    for (std::string url : {"@evil.example/a b", " @evil.example/x", ".evil.example/a b"}) {
        SCOPED_TRACE(url);
        cat().reset();
        info_rule({{"download_url", url}});
        Outcome o = download(settings_, kMod);
        ASSERT_FALSE(o.result);
        EXPECT_THAT(o.result.error(), HasSubstr(cat().base_url() + url));
        EXPECT_EQ(cat().log().size(), 1u);
    }
}

TEST_F(DownloadAddress, AFileReplyCannotMoveTheDownloadOntoPlainHttp) {
    Proxy proxy;
    ::setenv("http_proxy", proxy.address().c_str(), 1);
    cat().add_rule({{"path", "/api/download.php"}, {"redirect", "http://some.host/mod.scs"}});
    Outcome o = download(settings_, kMod);
    ::unsetenv("http_proxy");
    ASSERT_FALSE(o.result) << "saved " << *o.result;
    EXPECT_EQ(o.result.error(),
              "error following redirect for url (http://some.host/mod.scs): plain http is "
              "allowed only on a loopback host");
    EXPECT_EQ(proxy.request, "");  // nothing went out towards some.host
    EXPECT_FALSE(fs::exists(home_.data_dir() / "mods" / "1" / "mod.scs"));
}

}  // namespace
}  // namespace corvane::test
