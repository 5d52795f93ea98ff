// A check that survives release builds and stops the fuzzer with a report. The report
// goes through the sanitizers' own descriptor, which stays open when the fuzzer closes
// the target's standard error.
#pragma once

#include <sanitizer/common_interface_defs.h>

#include <cstdlib>

#define FUZZ_STR2(x) #x
#define FUZZ_STR(x) FUZZ_STR2(x)
#define FUZZ_CHECK(cond)                                                         \
    do {                                                                         \
        if (!(cond)) {                                                           \
            __sanitizer_report_error_summary("fuzz check failed at " __FILE__    \
                                             ":" FUZZ_STR(__LINE__) ": " #cond); \
            std::abort();                                                        \
        }                                                                        \
    } while (0)
