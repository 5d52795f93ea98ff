// The process's own resident memory, for the suites and measurements that bound what a
// read holds at once.
#pragma once

#include <fstream>
#include <string>

namespace corvane::test {

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); -1 where it is missing.
inline long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::string(field).size()));
    }
    return -1;
}

// Sets the peak resident size (VmHWM) back to the current one.
inline void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace corvane::test
