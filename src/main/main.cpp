#include "main/startup.hpp"

// Arguments are accepted and ignored: the system defines no options.
int main(int, char**) {
    return corvane::run_async_main();
}
