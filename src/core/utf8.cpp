#include "core/utf8.hpp"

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
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        LeadByte lead = leadByte(b);
        if (lead.length == 0) {
            out += replacementCharacter;
            ++i;
            continue;
        }
        int valid = 1;
        while (valid < lead.length && i + valid < bytes.size()) {
            auto c = static_cast<unsigned char>(bytes[i + valid]);
            unsigned char low = valid == 1 ? lead.secondLow : 0x80;
            unsigned char high = valid == 1 ? lead.secondHigh : 0xBF;
            if (c < low || c > high)
                break;
            ++valid;
        }
        if (valid == lead.length)
            out.append(bytes.substr(i, valid));
        else
            out += replacementCharacter;
        i += valid;
    }
    return out;
}

} // namespace nth
