// Breakdown, not the headline figure (that is bench/download/run.mjs, through the real window).
// download_mod against `curl -o` for the same file from the stand-in catalogue over
// loopback HTTPS, in the same run, interleaved. Prints:
//   - throughput ratio (download_mod / curl), median of the rounds; target >= 0.9; once
//     into new files and once onto the file of the previous round (both replace it)
//   - peak resident memory growth during a small and a large download (flat = constant
//     memory, independent of file size; the first download also pays one-time set-up)
//   - progress events that reached the (fake) page per GiB, through the framework's
//     real event path (queue, batching, one script per main-loop turn)
//
//   download_bench [--size-mib N] [--rounds N]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "common/spawn.hpp"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "commands/download.hpp"
#include "database/init.hpp"
#include "framework/detail/page_bridge.hpp"
#include "framework/fake_platform.hpp"
#include "framework/runtime.hpp"
#include "support/catalogue_server.hpp"
#include "support/run.hpp"
#include "support/settings.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int g_report_fd = -1;  // the real stdout; fd 1 goes to /dev/null while downloading

void report(const std::string& line) {
    std::string out = line + "\n";
    (void)!::write(g_report_fd, out.data(), out.size());
}

[[noreturn]] void die(const std::string& why) {
    report("download_bench: " + why);
    std::_Exit(1);
}

pid_t spawn(const std::vector<std::string>& args) {
    pid_t pid = corvane::bench::spawn_process(args);
    if (pid < 0)
        die("cannot start " + args[0]);
    return pid;
}

int run(const std::vector<std::string>& args) {
    int status = 0;
    waitpid(spawn(args), &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::uint64_t vm_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0)
            return std::strtoull(line.c_str() + std::strlen(key), nullptr, 10);
    }
    return 0;
}

using corvane::test::start_task;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::printf(
        "BREAKDOWN, in-process (no window, no page): the headline figures come from "
        "bench/download/run.mjs\n");
    std::uint64_t size_mib = 1024;
    int rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i];
        if (k == "--size-mib")
            size_mib = std::strtoull(argv[i + 1], nullptr, 10);
        if (k == "--rounds")
            rounds = std::atoi(argv[i + 1]);
    }
    const std::uint64_t size = size_mib << 20;
    const std::uint64_t small = std::min<std::uint64_t>(size, 64ull << 20);

    g_report_fd = ::dup(1);
    int devnull = ::open("/dev/null", O_WRONLY);

    char tmpl[] = "/tmp/corvane-download-bench-XXXXXX";
    if (!mkdtemp(tmpl))
        die("mkdtemp");
    const fs::path work = tmpl;
    fs::create_directories(work / "home");

    corvane::test::CatalogueServer stand_in({"--max-file-size", std::to_string(size)});
    const std::string base = stand_in.base_url();
    const std::string cert = stand_in.cert_file();
    const std::string key = CORVANE_BENCH_API_KEY;
    const corvane::cmd::Settings settings =
        corvane::test::settings_from(stand_in.variables().set("HOME", (work / "home").string()));

    auto set_file_size = [&](std::uint64_t bytes) {
        stand_in.reset();
        stand_in.add_rule({{"path", "/api/download.php"}, {"file_size", bytes}});
    };

    // The framework's event path: a page bridge built on this (main) thread with one page
    // listener for "download-progress"; the downloads run on a worker. The platform, in
    // place of a toolkit, runs what workers post on this thread and only counts what
    // reaches the page.
    using corvane::test::FakePlatform;
    auto platform = std::make_shared<FakePlatform>(FakePlatform::Keep::counts);
    auto bridge = std::make_shared<corvane::fw::PageBridge>(platform, "bench-key",
                                                            [](corvane::fw::Invocation) {});
    bridge->on_message("main", R"({"cmd":"plugin:event|listen","callback":1,"error":2,)"
                               R"("event":"download-progress","target":null,"handler":3,)"
                               R"("__invokeKey":"bench-key"})");
    corvane::fw::AppHandle app(bridge);

    asio::thread_pool upkeep_runtime(1);
    // The app's own command runtime, where download_mod runs for the page.
    asio::thread_pool& workers = corvane::fw::command_runtime();
    {
        corvane::Expected<fs::path> data_dir = *settings.data_dir;
        auto f = start_task(
            workers.get_executor(),
            corvane::db::init_database(std::move(data_dir), upkeep_runtime.get_executor()));
        if (auto st = f.get(); !st)
            die("database: " + st.error());
    }

    // Each round saves a new file, as curl's does: replacing a file of the same size
    // costs the file system more than writing a fresh one, whoever writes it.
    auto time_download_mod = [&](std::uint64_t expect_bytes, bool replace = false) {
        std::atomic<bool> stop{false};
        Clock::time_point end;
        auto start = Clock::now();
        auto f =
            start_task(workers.get_executor(), corvane::cmd::download_mod(settings,
                                                                          {.mod_id = 1,
                                                                           .api_key = key,
                                                                           .mod_name = "Bench",
                                                                           .mod_description = "",
                                                                           .mod_author = "",
                                                                           .mod_category = "Bench",
                                                                           .mod_category_color = "",
                                                                           .mod_category_icon = ""},
                                                                          app));
        std::thread waiter([&] {
            auto r = f.get();
            end = Clock::now();
            if (!r)
                die("download_mod: " + r.error());
            if (auto got = fs::file_size(r.value()); got != expect_bytes) {
                die("download_mod: " + std::to_string(got) + " bytes, not " +
                    std::to_string(expect_bytes));
            }
            if (!replace)
                fs::remove(r.value());
            stop = true;
        });
        platform->run_until(stop);
        waiter.join();
        return std::chrono::duration<double>(end - start).count();
    };
    auto time_curl = [&](std::uint64_t expect_bytes, bool replace = false) {
        const fs::path out = work / "curl.bin";
        auto start = Clock::now();
        int rc = run({"/usr/bin/curl", "-sS", "--cacert", cert, "-H", "X-API-Key: " + key, "-o",
                      out.string(), base + "/api/download.php?id=1"});
        double t = std::chrono::duration<double>(Clock::now() - start).count();
        if (rc != 0 || fs::file_size(out) != expect_bytes)
            die("curl failed");
        if (!replace)
            fs::remove(out);
        return t;
    };

    ::dup2(devnull, 1);  // the download's own progress lines

    // Memory: peak RSS growth over one small and one large download, each from a reset
    // high-water mark.
    auto peak_growth_kib = [&](std::uint64_t bytes) {
        set_file_size(bytes);
        std::ofstream("/proc/self/clear_refs") << "5";
        std::uint64_t before = vm_kib("VmRSS:");
        time_download_mod(bytes);
        return static_cast<std::int64_t>(vm_kib("VmHWM:")) - static_cast<std::int64_t>(before);
    };
    std::int64_t small_growth = peak_growth_kib(small);
    std::int64_t large_growth = peak_growth_kib(size);

    set_file_size(size);
    platform->clear();
    std::vector<double> ours, theirs;
    for (int r = 0; r < rounds; ++r) {
        theirs.push_back(time_curl(size));
        ours.push_back(time_download_mod(size));
    }
    const std::uint64_t events = platform->events["download-progress"];
    const std::uint64_t scripts = platform->page_scripts;
    // The same again onto the file of the previous round (a mod downloaded again).
    std::vector<double> ours_again, theirs_again;
    time_curl(size, true);
    time_download_mod(size, true);
    for (int r = 0; r < rounds; ++r) {
        theirs_again.push_back(time_curl(size, true));
        ours_again.push_back(time_download_mod(size, true));
    }
    const double per_gib = static_cast<double>(events) / rounds * static_cast<double>(1ull << 30) /
                           static_cast<double>(size);

    const double mb = static_cast<double>(size) / 1e6;
    char line[256];
    report("download_bench: " + std::to_string(size_mib) + " MiB file, " + std::to_string(rounds) +
           " interleaved rounds");
    std::snprintf(line, sizeof line, "  curl -o       median %.2f s  %.0f MB/s", median(theirs),
                  mb / median(theirs));
    report(line);
    std::snprintf(line, sizeof line, "  download_mod  median %.2f s  %.0f MB/s", median(ours),
                  mb / median(ours));
    report(line);
    std::snprintf(line, sizeof line, "  throughput ratio download_mod/curl: %.2f (target >= 0.90)",
                  median(theirs) / median(ours));
    report(line);
    std::snprintf(line, sizeof line,
                  "  onto an existing file: curl -o %.2f s, download_mod %.2f s, ratio %.2f",
                  median(theirs_again), median(ours_again),
                  median(theirs_again) / median(ours_again));
    report(line);
    std::snprintf(
        line, sizeof line, "  peak RSS growth: %lld KiB for %llu MiB, %lld KiB for %llu MiB",
        static_cast<long long>(small_growth), static_cast<unsigned long long>(small >> 20),
        static_cast<long long>(large_growth), static_cast<unsigned long long>(size_mib));
    report(line);
    std::snprintf(line, sizeof line,
                  "  progress events per GiB: %.0f (in %llu page scripts per download)", per_gib,
                  static_cast<unsigned long long>(scripts / rounds));
    report(line);

    stand_in.stop();
    fs::remove_all(work);
    std::_Exit(0);
}
