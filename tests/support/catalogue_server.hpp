// Starts the stand-in catalogue (tools/catalogue) for a test program or a benchmark and
// talks to its control routes: the one launcher they share. Link the target
// corvane_catalogue_fixture. (Test programs include support/catalogue_fixture.hpp, which
// adds a GoogleTest environment around it.)
//
//   CatalogueServer server;                  // one private instance (HTTPS on loopback)
//   server.add_rule({{"path", "/api/v1/categories"}, {"status", 500}, {"body", "<html>"}});
//   auto log = server.log();                 // requests seen, as JSON
//   auto vars = server.variables();          // the app's settings pointed at it
//
// Start servers from the main thread: the child is tied to the starting thread's life.
#pragma once

#include <curl/curl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/variables.hpp"

#ifndef CORVANE_CATALOGUE_EXE
#error "link corvane_catalogue_fixture"
#endif

namespace corvane::test {

// The suites talk to servers on loopback only: a proxy from the environment would sit
// between them and the server they start.
inline void clear_proxy_environment() {
    for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        ::unsetenv(v);
}

class CatalogueServer {
  public:
    // extra_args go after "--port 0 --state <dir>", e.g. {"--max-file-size", "1048576"}.
    // same_cert: serve that server's certificate, so one SSL_CERT_FILE trusts both.
    explicit CatalogueServer(std::vector<std::string> extra_args = {},
                             const CatalogueServer* same_cert = nullptr) {
        char dir[] = "/tmp/corvane-catalogue-XXXXXX";
        if (!::mkdtemp(dir))
            throw std::runtime_error("mkdtemp failed");
        state_ = dir;
        if (same_cert) {
            std::filesystem::copy_file(same_cert->cert_file(), state_ + "/cert.pem");
            std::filesystem::copy_file(same_cert->state_dir() + "/key.pem", state_ + "/key.pem");
        }
        plain_ =
            std::find(extra_args.begin(), extra_args.end(), "--plain-http") != extra_args.end();
        std::vector<std::string> args = {
            CORVANE_CATALOGUE_EXE, "--port", "0", "--state", state_, "--key", api_key()};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        pid_ = ::fork();
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                throw std::runtime_error("corvane-catalogue ended at start");
            }
            std::ifstream f(state_ + "/port");
            if (f >> port_ && port_ > 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stop();
        throw std::runtime_error("corvane-catalogue did not start");
    }

    ~CatalogueServer() { stop(); }
    CatalogueServer(const CatalogueServer&) = delete;
    CatalogueServer& operator=(const CatalogueServer&) = delete;

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (!state_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(state_, ec);
            state_.clear();
        }
    }

    int port() const { return port_; }
    // "https://127.0.0.1:<port>": the catalogue base address.
    std::string base_url() const { return base_url("127.0.0.1"); }
    std::string base_url(std::string_view host) const {
        return std::string(plain_ ? "http://" : "https://") + std::string(host) + ":" +
               std::to_string(port_);
    }
    std::string url(std::string_view path_and_query) const {
        return base_url() + std::string(path_and_query);
    }
    std::string cert_file() const { return state_ + "/cert.pem"; }
    const std::string& state_dir() const { return state_; }
    static std::string api_key() { return CORVANE_TEST_API_KEY; }

    // Installs a fault rule (see tools/catalogue/README.md).
    void add_rule(const nlohmann::json& rule) {
        auto [status, body] = request("/__control", rule.dump());
        if (status != 200)
            throw std::runtime_error("rule refused: " + body);
    }
    // Removes all rules and empties the request log.
    void reset() { request("/__control/reset", ""); }
    // The requests seen so far: [{"method","target","version","headers":[[name,value]...]}].
    nlohmann::json log() {
        auto [status, body] = request("/__control/log", std::nullopt);
        return nlohmann::json::parse(body);
    }
    // The targets (path and query) of the requests seen so far, in order.
    std::vector<std::string> targets() {
        std::vector<std::string> out;
        for (const auto& e : log())
            out.push_back(e.at("target").get<std::string>());
        return out;
    }

    // First value of a header in one logged request, name matched case-insensitively.
    static std::optional<std::string> header(const nlohmann::json& entry, std::string_view name) {
        for (const auto& h : entry.at("headers")) {
            std::string n = h.at(0).get<std::string>();
            if (n.size() == name.size() &&
                std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) ==
                           std::tolower(static_cast<unsigned char>(b));
                })) {
                return h.at(1).get<std::string>();
            }
        }
        return std::nullopt;
    }

    // The variables that point the app's settings and TLS trust at this server: for the
    // settings a test reads in its own process (support/settings.hpp), or for the
    // environment of a child process that reads its own.
    Variables variables() const {
        return {{"SSL_CERT_FILE", cert_file()},
                {"CORVANE_CATALOGUE_URL", base_url()},
                {"CORVANE_API_KEY", api_key()}};
    }

  private:
    // A plain blocking request to the control routes: POST when a body is given.
    std::pair<long, std::string> request(const std::string& path, std::optional<std::string> body) {
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
        std::string out, target = url(path), cert = cert_file();
        curl_easy_setopt(h.get(), CURLOPT_URL, target.c_str());
        curl_easy_setopt(h.get(), CURLOPT_CAINFO, cert.c_str());
        curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h.get(), CURLOPT_PROXY, "");
        curl_easy_setopt(h.get(), CURLOPT_TIMEOUT, 30L);
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
        curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers);
        if (body) {
            curl_easy_setopt(h.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
            curl_easy_setopt(h.get(), CURLOPT_COPYPOSTFIELDS, body->c_str());
        }
        curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &out);
        curl_easy_setopt(
            h.get(), CURLOPT_WRITEFUNCTION, +[](char* p, size_t, size_t n, void* s) -> size_t {
                static_cast<std::string*>(s)->append(p, n);
                return n;
            });
        CURLcode rc = curl_easy_perform(h.get());
        curl_slist_free_all(headers);
        if (rc != CURLE_OK) {
            throw std::runtime_error("control request failed: " +
                                     std::string(curl_easy_strerror(rc)));
        }
        long status = 0;
        curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
        return {status, out};
    }

    std::string state_;
    pid_t pid_ = -1;
    int port_ = 0;
    bool plain_ = false;
};

}  // namespace corvane::test
