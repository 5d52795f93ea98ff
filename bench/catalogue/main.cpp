// Breakdown, not the headline figure (that is bench/catalogue/run.mjs, through the real window).
// 200 get_mods commands in flight at once on the command runtime (argument decoding,
// body, reply JSON text), against curl --parallel fetching the same 200 addresses from
// the same stand-in catalogue, interleaved in one run. Prints the throughput ratio.
//
//   bench_catalogue [rounds]
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include "common/spawn.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/catalogue.hpp"
#include "commands/settings.hpp"
#include "framework/args.hpp"
#include "framework/runtime.hpp"
#include "http/client.hpp"
#include "main/reply.hpp"
#include "support/catalogue_server.hpp"

extern char** environ;

namespace {

using namespace corvane;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kRequests = 200;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_catalogue: %s\n", what.c_str());
    std::exit(1);
}

pid_t spawn(const std::vector<std::string>& args) {
    pid_t pid = corvane::bench::spawn_process(args);
    if (pid < 0)
        die("cannot start " + args[0]);
    return pid;
}

double cpu_seconds(const rusage& r) {
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// Exit status of the program, and the CPU time it used when cpu is given.
int run(const std::vector<std::string>& args, double* cpu = nullptr) {
    pid_t pid = spawn(args);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (cpu)
        *cpu = cpu_seconds(usage);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Wall and CPU seconds of one round of 200 requests.
struct Sample {
    double wall = 0;
    double cpu = 0;
};

using corvane::test::CatalogueServer;

// The page's arguments of the 200 calls, and the addresses they lead to.
struct Call {
    Json args;
    std::string url;
};

std::vector<Call> make_calls(const std::string& base) {
    const char* games[] = {"American Truck Simulator", "Euro Truck Simulator 2",
                           "Farming Simulator 22", "BeamNG.drive", "SnowRunner"};
    std::vector<Call> calls;
    for (int i = 0; i < kRequests; ++i) {
        std::uint32_t page = 1 + i % 3;
        std::uint32_t limit = 20;
        Call c;
        c.args = Json::object({{"page", page}, {"limit", limit}});
        c.url =
            base + "/api/v1/mods?page=" + std::to_string(page) + "&limit=" + std::to_string(limit);
        if (i % 2 == 0) {
            std::string game = games[(i / 2) % 5];
            c.args["category"] = game;
            c.url += "&category=" + http::encode_query_value(game);
        }
        calls.push_back(std::move(c));
    }
    return calls;
}

struct Round {
    std::atomic<int> left{kRequests};
    std::atomic<int> failures{0};
    std::atomic<std::size_t> reply_bytes{0};
    std::promise<void> done;
    std::mutex mu;
    std::string first_failure;
};

// What the command surface does for one get_mods call, minus the window.
asio::awaitable<void> one_call(const cmd::Settings& settings, const Json& args, Round& round) {
    fw::InvokeMessage msg{{}, "get_mods", args};
    fw::Reply reply;
    auto page = fw::arg_u32(msg, "page");
    auto limit = fw::arg_u32(msg, "limit");
    auto category = fw::arg_optional_text(msg, "category");
    if (!page || !limit || !category) {
        reply = {false, "argument error"};
    } else {
        reply = to_reply(co_await cmd::get_mods(settings, *page, *limit, std::move(*category)));
    }
    round.reply_bytes += reply.json.size();
    if (!reply.ok) {
        if (round.failures++ == 0) {
            std::lock_guard lock(round.mu);
            round.first_failure = reply.json;
        }
    }
    if (--round.left == 0)
        round.done.set_value();
}

Sample ours(const cmd::Settings& settings, const std::vector<Call>& calls,
            std::size_t* bytes = nullptr) {
    Round round;
    auto finished = round.done.get_future();
    rusage u0{};
    getrusage(RUSAGE_SELF, &u0);
    const auto t0 = Clock::now();
    for (const Call& c : calls) {
        asio::co_spawn(fw::command_runtime(), one_call(settings, c.args, round), asio::detached);
    }
    finished.wait();
    Sample sample;
    sample.wall = std::chrono::duration<double>(Clock::now() - t0).count();
    rusage u1{};
    getrusage(RUSAGE_SELF, &u1);
    sample.cpu = cpu_seconds(u1) - cpu_seconds(u0);
    if (round.failures > 0) {
        die(std::to_string(round.failures.load()) +
            " get_mods calls failed, first: " + round.first_failure);
    }
    if (bytes)
        *bytes = round.reply_bytes;
    return sample;
}

Sample with_curl(const CatalogueServer& s, const std::vector<Call>& calls, const fs::path& config) {
    {
        std::ofstream out(config);
        for (const Call& c : calls)
            out << "url = \"" << c.url << "\"\noutput = \"/dev/null\"\n";
    }
    Sample sample;
    const auto t0 = Clock::now();
    int rc = run({"curl", "-s", "-S", "--no-progress-meter", "--parallel", "--parallel-immediate",
                  "--parallel-max", std::to_string(kRequests), "--cacert", s.cert_file(), "-H",
                  std::string("X-API-Key: ") + CORVANE_BENCH_API_KEY, "--config", config.string()},
                 &sample.cpu);
    sample.wall = std::chrono::duration<double>(Clock::now() - t0).count();
    if (rc != 0)
        die("curl failed with status " + std::to_string(rc));
    return sample;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::printf(
        "BREAKDOWN, in-process (no window, no page): the headline figures come from "
        "bench/catalogue/run.mjs\n");
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    CatalogueServer stand_in;
    const Expected<cmd::Settings> settings = cmd::read_settings(stand_in.variables().lookup());
    if (!settings)
        die(settings.error());

    const std::vector<Call> calls = make_calls(stand_in.base_url());
    const fs::path config = fs::path(stand_in.state_dir()) / "curl.cfg";

    // Warm both sides once: page faults, the stand-in's threads, the TLS libraries.
    std::size_t bytes = 0;
    ours(*settings, calls, &bytes);
    with_curl(stand_in, calls, config);

    std::vector<double> wall_ours, wall_curl, cpu_ours, cpu_curl;
    auto keep = [](Sample x, std::vector<double>& wall, std::vector<double>& cpu) {
        wall.push_back(x.wall);
        cpu.push_back(x.cpu);
    };
    for (int r = 0; r < rounds; ++r) {
        // Alternate who goes first, so neither always runs on a warmer machine.
        if (r % 2 == 0) {
            keep(ours(*settings, calls), wall_ours, cpu_ours);
            keep(with_curl(stand_in, calls, config), wall_curl, cpu_curl);
        } else {
            keep(with_curl(stand_in, calls, config), wall_curl, cpu_curl);
            keep(ours(*settings, calls), wall_ours, cpu_ours);
        }
    }
    const double a = median(wall_ours), b = median(wall_curl);
    const double ca = median(cpu_ours), cb = median(cpu_curl);

    // The same 200 calls while the stand-in holds every reply back: finishing in about
    // one delay shows they were all in flight at once, not a thread's worth at a time.
    constexpr int kDelayMs = 300;
    stand_in.add_rule({{"path", "/api/v1/mods"}, {"delay_ms", kDelayMs}});
    const double delayed = ours(*settings, calls).wall;
    stand_in.reset();

    // The command runtime's pool size, as framework/runtime.cpp fixes it.
    const unsigned threads = std::max(4u, std::thread::hardware_concurrency());
    const unsigned batches = (kRequests + threads - 1) / threads;
    std::printf("200 get_mods calls at once, command runtime of %u threads, %d rounds (median)\n",
                threads, rounds);
    std::printf("  reply text per round:          %zu bytes\n", bytes);
    std::printf("  corvane (decode+body+reply):   %8.1f ms  %8.0f requests/s  %6.3f CPU s\n",
                a * 1e3, kRequests / a, ca);
    std::printf("  curl --parallel (baseline):    %8.1f ms  %8.0f requests/s  %6.3f CPU s\n",
                b * 1e3, kRequests / b, cb);
    std::printf("  throughput ratio corvane/curl: %.2f (CPU ratio %.2f)\n", b / a, ca / cb);
    std::printf("  with every reply held %d ms:   %8.1f ms (%u at a time would take >= %u ms)\n",
                kDelayMs, delayed * 1e3, threads, batches * kDelayMs);
    return 0;
}
