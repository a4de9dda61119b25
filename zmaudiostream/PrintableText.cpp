/*
 * Copies text from left to right, one UTF-8 sequence at a time, and replaces what cannot be shown
 * with hex escapes. A decoder measures and validates the sequence at the current position, and its
 * code point then decides between copying and escaping.
 */
#include "PrintableText.h"

#include <cstdint>

namespace brindlewick {

namespace {

// Emits printable ASCII alone, so a second pass leaves it as it is; 0x1B becomes \x1B.
void escapeByte(std::string &out, unsigned char b)
{
    static const char digits[] = "0123456789ABCDEF";
    out += "\\x";
    out += digits[b >> 4];
    out += digits[b & 0xF];
}

// Length of the well-formed UTF-8 sequence at s[i], or 0 (Unicode's
// table of well-formed sequences: no overlongs, surrogates or values
// beyond U+10FFFF).
size_t sequenceLength(const std::string &s, size_t i, uint32_t &codePoint)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    size_t length;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 < 0x80) {
        codePoint = b0;
        return 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        codePoint = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        codePoint = b0 & 0x0F;
        // Limits for the second byte alone: E0 80 80 is refused as overlong, ED A0 80 as a
        // surrogate.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        codePoint = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (i + length > s.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        const unsigned char b = byte(i + k);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
        codePoint = (codePoint << 6) | (b & 0x3F);
    }
    return length;
}

bool isControl(uint32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

}

std::string printableText(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        uint32_t c = 0;
        const size_t n = sequenceLength(text, i, c);
        // An invalid lead costs one byte and decoding resumes at the next, so E2 82 41 gives
        // \xE2\x82A and keeps the letter.
        if (n == 0 || isControl(c)) {
            // A C1 control is escaped byte by byte, like invalid bytes.
            const size_t bad = n == 0 ? 1 : n;
            for (size_t k = 0; k < bad; ++k) {
                escapeByte(out, static_cast<unsigned char>(text[i + k]));
            }
            i += bad;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

}
