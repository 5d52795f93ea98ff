// Plain progress lines on standard output: no level, no time stamp. Each line is
// written with its line feed in one call and flushed, so lines from concurrent
// commands never interleave mid-line and reach a redirected stdout in order.
#pragma once

#include <string_view>

namespace corvane {

void print_line(std::string_view line);

}  // namespace corvane
