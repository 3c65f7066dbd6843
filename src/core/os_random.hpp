#pragma once

#include <cstdint>

namespace nth {

// Eight bytes from the operating system's cryptographic random source. Aborts the process if the
// source is unavailable: every caller (nonces, the port draw's seed) would be unsafe without it.
std::uint64_t osRandom64();

} // namespace nth
