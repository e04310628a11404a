/*
 * Builds small audio frames and tags as strings of raw bytes, which a test can join into a stream.
 * Byte order differs by format: Frame writes its header most significant byte first, the APE
 * helpers least significant first, and Id3v2Tag stores seven bits per byte.
 */
#include "tests/support/StreamFixtures.h"

namespace {

void AppendLittleEndian(std::string& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::string ApeHeaderOrFooter(std::uint32_t size, std::uint32_t flags)
{
    std::string part = "APETAGEX";
    AppendLittleEndian(part, 2000);
    AppendLittleEndian(part, size);
    AppendLittleEndian(part, 1); // items
    AppendLittleEndian(part, flags);
    part.append(8, '\0');
    return part;
}

} // namespace

std::string Frame(std::uint32_t header, std::size_t length)
{
    std::string frame(length, '\0');
    for (int i = 0; i < 4; ++i)
        frame[static_cast<std::size_t>(i)] = static_cast<char>((header >> (24 - 8 * i)) & 0xFF);
    return frame;
}

std::string Frames(std::uint32_t header, std::size_t length, int count)
{
    std::string frames;
    for (int i = 0; i < count; ++i)
        frames += Frame(header, length);
    return frames;
}

std::string XingFrame(std::string const& name)
{
    std::string frame = Frame(0xFFFB9064, 417);
    auto const put = [&frame](std::size_t at, std::string const& bytes) { frame.replace(at, bytes.size(), bytes); };
    put(36, name);
    put(40, std::string("\0\0\0\x0F" "\0\0\x03\xE8" "\0\x06\x5C\xE9", 12));
    for (int i = 0; i < 100; ++i)
        frame[static_cast<std::size_t>(52 + i)] = static_cast<char>(2 * i);
    put(152, std::string("\0\0\0\x50", 4));
    put(156, "LAME3.100");
    put(177, "\x24\x03\xE8");
    return frame;
}

std::string Id3v2Tag(std::size_t length, bool footer)
{
    // A length of 300 without a footer leaves a body of 290, stored as 00 00 02 22, since 290 is 2
    // * 128 + 34.
    std::size_t const body = length - (footer ? 20 : 10);
    std::string tag = "ID3";
    tag += '\x04';
    tag += '\0';
    tag += footer ? '\x10' : '\0';
    for (int shift = 21; shift >= 0; shift -= 7) // four 7-bit bytes
        tag.push_back(static_cast<char>((body >> shift) & 0x7F));
    tag.append(body, 'i');
    if (footer)
        tag += "3DI" + tag.substr(3, 7);
    return tag;
}

std::string Id3v1Tag()
{
    std::string tag = "TAG";
    // The padding fills title and artist to 30 bytes each: 7 + 23 and 9 + 21.
    tag += std::string("A title").append(23, '\0');
    tag += std::string("An artist").append(21, '\0');
    tag.resize(128, '\0');
    return tag;
}

std::string ApeTag(bool header)
{
    std::string item;
    AppendLittleEndian(item, 5); // value length
    AppendLittleEndian(item, 0); // item flags
    item += "Title";
    item += '\0';
    item += "Hello";
    // The size counts the item and the footer but not a header: 19 + 32 = 51, even when a header
    // makes the whole tag 83 bytes.
    std::uint32_t const size = static_cast<std::uint32_t>(item.size() + 32);
    std::uint32_t const hasHeader = header ? 1u << 31 : 0;
    std::string tag;
    // Bit 31 says the tag has a header and goes into both parts; bit 29 marks the part that is the
    // header.
    if (header)
        tag += ApeHeaderOrFooter(size, hasHeader | 1u << 29);
    return tag + item + ApeHeaderOrFooter(size, hasHeader);
}

std::string Lyrics3Tag()
{
    std::string const body = "LYRICSBEGININD00002" "10" "LYR00005" "Hello";
    // The body is 34 bytes, written as 000034; the count leaves out these six digits and the
    // closing mark.
    std::string size = std::to_string(body.size());
    return body + std::string(6 - size.size(), '0') + size + "LYRICS200";
}
