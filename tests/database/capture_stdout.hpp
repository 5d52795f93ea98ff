// Collects what the process writes to standard output while a call runs.
#pragma once

#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::test {

// Points file descriptor 1 at a temporary file while `call` runs, then splits what was written
// into lines; a last piece without a line feed gets "<no line feed>" appended so a test can tell
// it apart.
template <class F>
std::vector<std::string> stdout_lines(F&& call) {
    char path[] = "/tmp/corvane-stdout-XXXXXX";
    const int fd = ::mkstemp(path);
    // Flushing before the swap keeps earlier buffered output out of the capture; flushing again
    // after `call` keeps its own buffered output in it.
    std::fflush(stdout);
    const int saved = ::dup(1);
    ::dup2(fd, 1);
    call();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    ::close(fd);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    ::unlink(path);
    std::vector<std::string> lines;
    std::string all = text.str(), line;
    std::size_t start = 0;
    for (std::size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(all.substr(start, nl - start));
    }
    if (start != all.size())
        lines.push_back(all.substr(start) + "<no line feed>");
    return lines;
}

}  // namespace corvane::test
