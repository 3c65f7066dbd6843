/*
 * Fills a 64-bit value from the kernel's getrandom, retrying after short reads and EINTR and
 * aborting on any other error, so a caller never receives a failure or partly filled value.
 */
#include "core/os_random.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/random.h>

namespace nth {

std::uint64_t osRandom64() {
    std::uint64_t value = 0;
    auto* out = reinterpret_cast<unsigned char*>(&value);
    std::size_t filled = 0;
    while (filled < sizeof value) {
        ssize_t n = getrandom(out + filled, sizeof value - filled, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::perror("getrandom");
            std::abort();
        }
        filled += static_cast<std::size_t>(n);
    }
    return value;
}

} // namespace nth
