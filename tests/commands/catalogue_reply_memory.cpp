// A measurement, not a test: what the catalogue reads and the download's reads cost the
// app's process for hostile replies, through the real command path: the invocation as
// the page posts it, the command surface, the command body, the reply's text and the
// framework's delivery, up to the platform call that hands the texts to the page. The
// platform here takes the texts and drops them, as the window's does once WebKit has
// them; WebKit's own copies are not in these figures.
//
// The catalogue is a small TLS server of our own (a child process), which sends bodies
// of a given shape and size, bodies without end, and lengths it never sends. Each case
// runs in a fresh child process of its own, with its own body limit, and prints one line:
// the answer, the time from the posted invocation to the answer, and the peak extra
// resident memory of that process against the body (or the limit).
//
//   build/tests/commands/catalogue_reply_memory [case-name-prefix ...]
#include <httplib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cert.hpp"
#include "framework/detail/page_bridge.hpp"
#include "framework/fake_platform.hpp"
#include "main/command_surface.hpp"
#include "support/peak_memory.hpp"
#include "support/settings.hpp"

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;
constexpr std::uint64_t MiB = 1 << 20;

// ---------------------------------------------------------------- the hostile server

// A body of about `size` bytes in the named shape.
std::string shaped_body(const std::string& shape, std::uint64_t size) {
    std::string b;
    b.reserve(size + 64);
    auto repeat = [&](std::string_view open, std::string_view unit, std::string_view close) {
        b.append(open);
        while (b.size() + unit.size() + 1 + close.size() <= size) {
            if (b.size() > open.size())
                b.push_back(',');
            b.append(unit);
        }
        b.append(close);
    };
    if (shape == "objects") {
        repeat("[", "{}", "]");
    } else if (shape == "arrays") {
        repeat("[", "[]", "]");
    } else if (shape == "zeros") {
        repeat("[", "0", "]");
    } else if (shape == "deep") {
        // Many arrays nested 126 levels inside the outer one: 127 in all.
        repeat("[", std::string(126, '[') + std::string(126, ']'), "]");
    } else if (shape == "string") {
        b = "\"" + std::string(size - 2, 'a') + "\"";
    } else if (shape == "utf8string") {
        b = "\"";
        while (b.size() + 3 <= size)
            b.append("\xC3\xA9");
        b.push_back('"');
    } else if (shape == "keys") {
        // `size` is the number of distinct keys here.
        b = "{";
        for (std::uint64_t k = 0; k < size; ++k)
            b.append(k ? ",\"k" : "\"k").append(std::to_string(k)).append("\":0");
        b.push_back('}');
    } else if (shape == "blank") {
        const std::string core = "{\"data\":[]}";
        b.assign((size - core.size()) / 2, ' ');
        b.append(core);
        b.append(size - b.size(), ' ');
    } else if (shape == "records") {
        // Something like a real page of mods, repeated.
        const std::string unit =
            R"({"id":12345,"name":"desert_haulers","title":"Desert Haulers Map Pack",)"
            R"("description":"A large map of the southern desert with new roads and towns.",)"
            R"("author":"Someone","version":"1.4.2","category":"Euro Truck Simulator 2",)"
            R"("category_color":"#3498db","category_icon":"fas fa-truck",)"
            R"("main_image_url":"/images/mod-12345.png","rating":4.7,"downloads":123456,)"
            R"("file_size":987654321,"created_at":"2025-01-02 03:04:05"})";
        repeat("{\"success\":true,\"data\":[", unit, "],\"total\":1,\"page\":1,\"limit\":20}");
    } else if (shape == "modinfo") {
        // What search_mods reads into its records.
        repeat("[",
               R"({"id":12345,"title":"Desert Haulers Map Pack","description":"A large map of )"
               R"(the southern desert.","author":"Someone","category":{"id":3,"name":"Euro )"
               R"(Truck Simulator 2","color":"#3498db","icon":"fas fa-truck","mod_count":12},)"
               R"("downloads":123456,"rating":4.7,"version":"1.4.2","file_size":987654321,)"
               R"("created_at":"2025-01-02 03:04:05"})",
               "]");
    } else {
        b = "{\"data\":[]}";
    }
    return b;
}

void serve_whole(httplib::Response& res, std::shared_ptr<const std::string> body, bool chunked) {
    if (!chunked) {
        res.set_content_provider(body->size(), "application/json",
                                 [body](std::size_t off, std::size_t len, httplib::DataSink& s) {
                                     return s.write(body->data() + off,
                                                    std::min<std::size_t>(len, 64 * 1024));
                                 });
        return;
    }
    res.set_chunked_content_provider("application/json", [body](std::size_t off,
                                                                httplib::DataSink& s) {
        if (off >= body->size()) {
            s.done();
            return true;
        }
        return s.write(body->data() + off, std::min<std::size_t>(body->size() - off, 64 * 1024));
    });
}

// Bytes without end: chunked, or under a declared length it never reaches.
void serve_endless(httplib::Response& res, const char* type, bool declared) {
    static const std::string piece =
        "{\"download_url\":\"/x\",\"pad\":\"" + std::string(64 * 1024, 'x');
    auto write = [](httplib::DataSink& s) { return s.write(piece.data(), piece.size()); };
    if (declared) {
        res.set_content_provider(
            std::size_t{8000000000}, type,
            [write](std::size_t, std::size_t, httplib::DataSink& s) { return write(s); });
    } else {
        res.set_chunked_content_provider(
            type, [write](std::size_t, httplib::DataSink& s) { return write(s); });
    }
}

[[noreturn]] void run_server(const std::string& cert, const std::string& key, int port_pipe) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    httplib::SSLServer svr(cert.c_str(), key.c_str());
    svr.Get("/api/v1/mods", [](const httplib::Request& req, httplib::Response& res) {
        // category = shape:size[:chunked]
        std::string c = req.get_param_value("category");
        std::string shape = c.substr(0, c.find(':'));
        std::string rest = c.find(':') == std::string::npos ? "0" : c.substr(c.find(':') + 1);
        bool chunked = rest.find(":chunked") != std::string::npos;
        auto body = std::make_shared<const std::string>(shaped_body(shape, std::stoull(rest)));
        serve_whole(res, body, chunked);
    });
    svr.Get("/api/v1/mods/search", [](const httplib::Request& req, httplib::Response& res) {
        std::string q = req.get_param_value("q");
        serve_whole(res,
                    std::make_shared<const std::string>(shaped_body("modinfo", std::stoull(q))),
                    false);
    });
    svr.Get(R"(/api/v1/mods/(\d+)/download)",
            [](const httplib::Request& req, httplib::Response& res) {
                int id = std::stoi(req.matches[1]);
                if (id == 1)
                    return serve_endless(res, "application/json", false);
                if (id == 2)
                    return serve_endless(res, "application/json", true);
                res.set_content(id == 3 ? R"({"download_url":"/file/endless"})"
                                        : R"({"download_url":"/file/declared"})",
                                "application/json");
            });
    svr.Get("/file/endless", [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        serve_endless(res, "text/html", false);
    });
    svr.Get("/file/declared", [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        serve_endless(res, "text/html", true);
    });
    int port = svr.bind_to_any_port("127.0.0.1");
    if (::write(port_pipe, &port, sizeof port) != sizeof port)
        ::_exit(1);
    ::close(port_pipe);
    svr.listen_after_bind();
    ::_exit(0);
}

// ---------------------------------------------------------------- the app's side

using corvane::test::status_kib;

using corvane::test::reset_peak;

// The platform keeping counts only: it drops the texts of each delivery call once read
// and notes the answers.
using test::FakePlatform;

const std::string kInvokeKey(64, 'k');

struct Case {
    std::string name;
    std::string cmd;
    std::string args;     // the rest of the invocation's JSON object
    std::uint64_t body;   // bytes of the body, 0 when it has no end
    std::uint64_t limit;  // CORVANE_CATALOGUE_BODY_LIMIT_BYTES
    std::chrono::seconds wait;
};

std::string get_mods_args(const std::string& shape, std::uint64_t size, bool chunked = false) {
    return R"("page":1,"limit":20,"category":")" + shape + ":" + std::to_string(size) +
           (chunked ? ":chunked" : "") + "\"";
}

std::string download_args(int mod) {
    return R"("modId":)" + std::to_string(mod) + R"(,"apiKey":")" + kInvokeKey +
           R"(","modName":"n","modDescription":"d","modAuthor":"a","modCategory":"c",)"
           R"("modCategoryColor":"#fff","modCategoryIcon":"i")";
}

std::vector<Case> cases() {
    using namespace std::chrono_literals;
    const std::uint64_t limit = 64 * MiB;
    std::vector<Case> all;
    for (const char* shape :
         {"objects", "arrays", "zeros", "string", "utf8string", "deep", "records"}) {
        all.push_back({std::string("get_mods 32 MiB ") + shape, "get_mods",
                       get_mods_args(shape, 32 * MiB), 32 * MiB, limit, 120s});
    }
    all.push_back({"search_mods 32 MiB of records", "search_mods",
                   R"("query":")" + std::to_string(32 * MiB) + R"(","page":1,"limit":20)", 32 * MiB,
                   limit, 120s});
    all.push_back({"get_mods 32 MiB objects, chunked", "get_mods",
                   get_mods_args("objects", 32 * MiB, true), 32 * MiB, limit, 120s});
    // The body's size is measured by the server's generator; these are about 0.4 and 11 MiB.
    all.push_back(
        {"get_mods 40,000 keys", "get_mods", get_mods_args("keys", 40000), 0, limit, 60s});
    all.push_back(
        {"get_mods 1,000,000 keys", "get_mods", get_mods_args("keys", 1000000), 0, limit, 60s});
    all.push_back({"get_mods 256 MiB blanks around {\"data\":[]}", "get_mods",
                   get_mods_args("blank", 256 * MiB), 256 * MiB, 512 * MiB, 120s});
    all.push_back({"download_mod, information reply without end", "download_mod", download_args(1),
                   0, limit, 60s});
    all.push_back({"download_mod, information reply declaring 8 GB", "download_mod",
                   download_args(2), 0, limit, 60s});
    all.push_back({"download_mod, 500 with an error page without end", "download_mod",
                   download_args(3), 0, limit, 60s});
    all.push_back({"download_mod, 500 with an error page declaring 8 GB", "download_mod",
                   download_args(4), 0, limit, 60s});
    return all;
}

std::string invocation(const std::string& cmd, std::uint32_t callback, const std::string& args) {
    return "{\"cmd\":\"" + cmd + "\",\"callback\":" + std::to_string(callback) +
           ",\"error\":" + std::to_string(callback + 1) + ",\"__invokeKey\":\"" + kInvokeKey +
           "\"," + args + "}";
}

// One case in this (fresh) process; writes its line to `out`.
void measure(const Case& c, int port, const std::string& cert, FILE* out) {
    const cmd::Settings settings =
        test::settings_from({{"CORVANE_CATALOGUE_URL", "https://127.0.0.1:" + std::to_string(port)},
                             {"SSL_CERT_FILE", cert},
                             {"CORVANE_CATALOGUE_BODY_LIMIT_BYTES", std::to_string(c.limit)},
                             {"HOME", "/nonexistent-home-for-measurement"}});
    auto platform = std::make_shared<FakePlatform>(FakePlatform::Keep::counts);
    auto bridge = std::make_shared<fw::PageBridge>(platform, kInvokeKey, command_handler(settings));

    auto answer = [&](std::uint32_t callback, Clock::time_point until,
                      long guard_kib) -> std::optional<std::pair<bool, FakePlatform::ReplyNote>> {
        const long base = status_kib("VmRSS:");
        while (Clock::now() < until) {
            platform->run_posted();
            for (std::uint32_t id : {callback, callback + 1}) {
                if (auto it = platform->replies.find(id); it != platform->replies.end())
                    return std::make_pair(id == callback, it->second);
            }
            if (guard_kib > 0 && status_kib("VmRSS:") - base > guard_kib)
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return std::nullopt;
    };

    // The command runtime's threads and the client's first TLS set-up, outside the figure.
    bridge->on_message("main", invocation("get_mods", 1, get_mods_args("small", 0)));
    if (!answer(1, Clock::now() + std::chrono::seconds(20), 0)) {
        std::fprintf(out, "%-52s warm-up got no answer\n", c.name.c_str());
        return;
    }

    const long guard_kib = 4L << 20;  // 4 GiB: give up rather than take the machine
    reset_peak();
    const long base = status_kib("VmRSS:");
    const auto t0 = Clock::now();
    bridge->on_message("main", invocation(c.cmd, 10, c.args));
    auto got = answer(10, t0 + c.wait, guard_kib);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const double extra_mib = double(status_kib("VmHWM:") - base) / 1024.0;
    std::string what;
    if (!got) {
        what = "no answer (gave up)";
    } else if (got->first) {
        what = "ok, " + std::to_string(got->second.size) + " bytes to the page";
    } else {
        what = "error " + got->second.head;
    }
    std::string ratio;
    if (c.body)
        ratio =
            " = " + std::to_string(extra_mib / (double(c.body) / MiB)).substr(0, 5) + "x the body";
    else if (c.cmd == "download_mod")
        ratio = " = " + std::to_string(extra_mib / (double(c.limit) / MiB)).substr(0, 5) +
                "x the limit";
    std::fprintf(out, "%-52s %7.2f s  peak +%8.1f MiB%s\n    %s\n", c.name.c_str(), seconds,
                 extra_mib, ratio.c_str(), what.c_str());
    std::fflush(out);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> wanted(argv + 1, argv + argc);
    char dir[] = "/tmp/corvane-reply-memory-XXXXXX";
    if (!::mkdtemp(dir))
        return 1;
    const std::string cert = std::string(dir) + "/cert.pem";
    const std::string key = std::string(dir) + "/key.pem";
    if (std::string e = catalogue::ensure_certificate(cert, key); !e.empty()) {
        std::fprintf(stderr, "certificate: %s\n", e.c_str());
        return 1;
    }
    int fds[2];
    if (::pipe(fds) != 0)
        return 1;
    pid_t server = ::fork();
    if (server == 0) {
        ::close(fds[0]);
        run_server(cert, key, fds[1]);
    }
    ::close(fds[1]);
    int port = 0;
    if (::read(fds[0], &port, sizeof port) != sizeof port || port <= 0) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }

    for (const Case& c : cases()) {
        bool run = wanted.empty();
        for (const std::string& w : wanted)
            run = run || c.name.rfind(w, 0) == 0;
        if (!run)
            continue;
        pid_t child = ::fork();
        if (child == 0) {
            // The download's own lines go nowhere; the figures to the real stdout.
            FILE* out = ::fdopen(::dup(1), "w");
            std::freopen("/dev/null", "w", stdout);
            measure(c, port, cert, out);
            std::fflush(out);
            ::_exit(0);  // a command that never answered is still running
        }
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    std::filesystem::remove_all(dir);
}
