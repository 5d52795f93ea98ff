// Starting helper programs from a benchmark (the stand-in catalogue, curl, sqlite3).
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include <unistd.h>  // environ

namespace corvane::bench {

// Starts `args[0]` (searched on PATH) with the benchmark's environment; -1 on failure.
inline pid_t spawn_process(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

}  // namespace corvane::bench
