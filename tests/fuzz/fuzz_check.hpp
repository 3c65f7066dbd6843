#pragma once

// A property every input must keep. A broken one aborts, which libFuzzer reports as a crash and
// saves the input that caused it.

#include <cstdio>
#include <cstdlib>
#include <string_view>

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition);  \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

namespace nth::fuzz {

// What can go into a header line without changing the message's framing.
inline bool isHeaderSafe(std::string_view text) {
    for (char c : text)
        if (c == '\r' || c == '\n' || c == '\0')
            return false;
    return true;
}

} // namespace nth::fuzz
