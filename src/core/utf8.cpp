#include "core/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace nth {

namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

struct LeadByte {
    int length = 0; // 0: not a lead byte of any well-formed sequence
    unsigned char secondLow = 0x80, secondHigh = 0xBF;
};

// The well-formed byte sequences of UTF-8 (Unicode, Table 3-7): the lead byte fixes the length
// and narrows the range of the second byte, which excludes overlong forms, surrogates and code
// points above U+10FFFF.
LeadByte leadByte(unsigned char b) {
    if (b >= 0xC2 && b <= 0xDF)
        return {2};
    if (b == 0xE0)
        return {3, 0xA0, 0xBF};
    if (b == 0xED)
        return {3, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF)
        return {3};
    if (b == 0xF0)
        return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3)
        return {4};
    if (b == 0xF4)
        return {4, 0x80, 0x8F};
    return {};
}

} // namespace

std::string lossyUtf8(std::string_view bytes) {
    // Well-formed runs are copied whole: a served document is all of one run, and copying it
    // byte by byte took a good part of the page server's time for "/".
    std::string out;
    out.reserve(bytes.size());
    std::size_t runStart = 0;
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Plain ASCII eight bytes at a time: no byte of the word has its high bit set.
        std::uint64_t word;
        if (i + sizeof word <= bytes.size()) {
            std::memcpy(&word, bytes.data() + i, sizeof word);
            if ((word & 0x8080808080808080u) == 0) {
                i += sizeof word;
                continue;
            }
        }
        auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        LeadByte lead = leadByte(b);
        int valid = lead.length == 0 ? 0 : 1;
        while (valid > 0 && valid < lead.length && i + valid < bytes.size()) {
            auto c = static_cast<unsigned char>(bytes[i + valid]);
            unsigned char low = valid == 1 ? lead.secondLow : 0x80;
            unsigned char high = valid == 1 ? lead.secondHigh : 0xBF;
            if (c < low || c > high)
                break;
            ++valid;
        }
        if (valid > 0 && valid == lead.length) {
            i += valid;
            continue;
        }
        // Not a lead byte (one replacement for it), or a sequence cut short (one replacement
        // for the part that was well-formed so far).
        out.append(bytes.substr(runStart, i - runStart));
        out += replacementCharacter;
        i += valid == 0 ? 1 : valid;
        runStart = i;
    }
    out.append(bytes.substr(runStart));
    return out;
}

} // namespace nth
