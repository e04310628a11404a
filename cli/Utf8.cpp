/*
 * Measures one sequence from its lead and continuation bytes; the whole-text check steps from
 * sequence to sequence and stops at the first bad one, so empty text passes.
 */
#include "cli/Utf8.h"

std::size_t Utf8SequenceLength(std::string_view text)
{
    if (text.empty())
        return 0;
    auto const byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char const lead = byte(0);
    std::size_t const length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0 || text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
    }
    // The second byte settles what these leads leave open: E0 80 80 would spell U+0000 in three
    // bytes, while E0 A0 80 is U+0800.
    if ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) >= 0xA0) || (lead == 0xF0 && byte(1) < 0x90) ||
        (lead == 0xF4 && byte(1) >= 0x90))
        return 0;
    return length;
}

bool IsUtf8(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        std::size_t const length = Utf8SequenceLength(text.substr(at));
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}
