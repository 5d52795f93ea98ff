// The toolkit-neutral half of the builder; Builder::run lives in the backend.
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/app.hpp"

namespace corvane::fw {
namespace {

// Loops because getrandom may return fewer bytes than asked, and retries a call interrupted by a
// signal. Any other error, or a return of zero bytes, is printed to standard error and ends the
// process at once with status 101, without running exit handlers.
std::string draw_invoke_key() {
    unsigned char bytes[32];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            std::fprintf(stderr, "failed to draw the invoke key from the random source: %s\n",
                         n < 0 ? std::strerror(errno) : "no bytes");
            std::fflush(stderr);
            std::_Exit(101);
        }
        got += static_cast<std::size_t>(n);
    }
    // Encodes each byte as two lowercase hex digits, high nibble first: byte 0xa3 gives "a3", so
    // the key is 64 characters long.
    static constexpr char kHex[] = "0123456789abcdef";
    std::string key;
    key.reserve(2 * sizeof bytes);
    for (unsigned char b : bytes) {
        key.push_back(kHex[b >> 4]);
        key.push_back(kHex[b & 0xf]);
    }
    return key;
}

}  // namespace

// Every Builder draws its own key, so a failure to draw one ends the process during construction,
// before run.
Builder::Builder() : invoke_key_(draw_invoke_key()) {}

Builder& Builder::invoke_handler(InvokeHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

}  // namespace corvane::fw
