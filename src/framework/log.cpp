#include "framework/log.hpp"

#include <cstdio>
#include <string>

namespace corvane {

void print_line(std::string_view line) {
    std::string out;
    out.reserve(line.size() + 1);
    out.append(line);
    out.push_back('\n');
    // stdio locks the stream for the call, so one fwrite is one uninterrupted line.
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

}  // namespace corvane
