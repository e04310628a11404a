/*
 * Finds where the audio lies in a file by peeling tags off both ends. The leading search moves the
 * start past one ID3v2 tag after another; the trailing search then moves the end back past APE,
 * ID3v1 and Lyrics3 tags, bounded by the start already found, so no byte is claimed twice. A probe
 * fails only when a read does: a missing or malformed tag is a length of 0, which ends that
 * search. Both public forms share this path, and one also lists the tags in file order.
 */
#include "engine/AudioTags.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>

namespace {

constexpr std::int64_t Id3v2HeaderLength = 10;
constexpr std::int64_t Id3v1Length = 128;
constexpr std::int64_t ApeFooterLength = 32;
constexpr std::uint32_t ApeHasHeader = 1u << 31;
constexpr std::uint32_t ApeIsHeader = 1u << 29;
// "LYRICS200" after six decimal digits giving the length of what stands before them.
constexpr std::int64_t Lyrics3EndLength = 15;
constexpr char Lyrics3Begin[] = "LYRICSBEGIN";

// A short read fails like an I/O error, so callers never judge a partly filled buffer; they check
// first that the range has room for count bytes.
bool ReadAt(platform::BlockFile& input, std::int64_t position, unsigned char* bytes, std::size_t count) noexcept
{
    std::size_t const got = platform::ReadBlockAt(input, bytes, count, position);
    return platform::TakeIoError() == 0 && got == count;
}

std::uint32_t LittleEndian(unsigned char const* bytes) noexcept
{
    return bytes[0] | (std::uint32_t{ bytes[1] } << 8) | (std::uint32_t{ bytes[2] } << 16) | (std::uint32_t{ bytes[3] } << 24);
}

// The ID3v2 tag starting at position: its length, 0 when none starts there, and its version.
bool LeadingTagLength(platform::BlockFile& input, std::int64_t position, std::int64_t size, std::int64_t& length,
                      AudioTag& tag) noexcept
{
    length = 0;
    if (size - position < Id3v2HeaderLength)
        return true;
    std::array<unsigned char, Id3v2HeaderLength> header{};
    if (!ReadAt(input, position, header.data(), header.size()))
        return false;
    // FF in either version byte rules a header out, so audio that happens to hold "ID3" is less
    // easily taken for a tag.
    if (std::memcmp(header.data(), "ID3", 3) != 0 || header[3] == 0xFF || header[4] == 0xFF)
        return true;
    std::int64_t body = 0;
    for (std::size_t i = 6; i < 10; ++i) {
        if (header[i] >= 0x80) // a size is four 7-bit bytes
            return true;
        // Seven bits a byte, high byte first: 00 00 02 01 gives 2 * 128 + 1 = 257, and the whole
        // tag is 267 bytes, or 277 with a footer.
        body = (body << 7) | header[i];
    }
    bool const hasFooter = (header[5] & 0x10) != 0;
    std::int64_t const whole = Id3v2HeaderLength + body + (hasFooter ? Id3v2HeaderLength : 0);
    // A tag claiming more than the file has left counts as none, which keeps AudioBegin from
    // passing the end.
    if (whole <= size - position) {
        length = whole;
        tag = { TagKind::Id3v2, position, whole, header[3] };
    }
    return true;
}

// The trailing tag that ends at end and starts no earlier than begin: its length, or 0, and what it is.
bool TrailingTagLength(platform::BlockFile& input, std::int64_t begin, std::int64_t end, std::int64_t& length,
                       AudioTag& tag) noexcept
{
    length = 0;
    std::int64_t const room = end - begin;
    std::array<unsigned char, ApeFooterLength> tail{};
    if (room >= ApeFooterLength) {
        if (!ReadAt(input, end - ApeFooterLength, tail.data(), tail.size()))
            return false;
        // The tag's header opens with the same eight bytes, so the flag must show that this is the
        // footer, the block a tag ends with.
        if (std::memcmp(tail.data(), "APETAGEX", 8) == 0 && (LittleEndian(tail.data() + 20) & ApeIsHeader) == 0) {
            // The stated size counts the items and the footer, not the header.
            std::uint32_t const flags = LittleEndian(tail.data() + 20);
            // Widened before the addition, so a stated size near 2^32 cannot wrap. A stated 200
            // makes 232 bytes with a header, 200 without.
            std::int64_t const whole = std::int64_t{ LittleEndian(tail.data() + 12) } + ((flags & ApeHasHeader) != 0 ? ApeFooterLength : 0);
            // A size that cannot be right is not an error: control falls through to the ID3v1 and
            // Lyrics3 tests.
            if (whole >= ApeFooterLength && whole <= room) {
                length = whole;
                tag = { TagKind::Ape, end - whole, whole, static_cast<std::int32_t>(LittleEndian(tail.data() + 8)) };
                return true;
            }
        }
    }
    if (room >= Id3v1Length) {
        std::array<unsigned char, 3> id3v1{};
        if (!ReadAt(input, end - Id3v1Length, id3v1.data(), id3v1.size()))
            return false;
        if (std::memcmp(id3v1.data(), "TAG", 3) == 0) {
            length = Id3v1Length;
            tag = { TagKind::Id3v1, end - Id3v1Length, Id3v1Length, 0 };
            return true;
        }
    }
    // The least room is 15 + 11 = 26 bytes: the ending and the opening word, without its
    // terminating zero.
    if (room >= Lyrics3EndLength + static_cast<std::int64_t>(sizeof Lyrics3Begin - 1)) {
        std::array<unsigned char, Lyrics3EndLength> ending{};
        if (!ReadAt(input, end - Lyrics3EndLength, ending.data(), ending.size()))
            return false;
        if (std::memcmp(ending.data() + 6, "LYRICS200", 9) != 0)
            return true;
        std::int64_t body = 0;
        for (std::size_t i = 0; i < 6; ++i) {
            if (ending[i] < '0' || ending[i] > '9')
                return true;
            body = body * 10 + (ending[i] - '0');
        }
        // For "000050LYRICS200" the whole is 50 + 15 = 65 bytes, so "LYRICSBEGIN" must stand 65
        // bytes before end.
        std::int64_t const whole = body + Lyrics3EndLength;
        if (body < static_cast<std::int64_t>(sizeof Lyrics3Begin - 1) || whole > room)
            return true;
        std::array<unsigned char, sizeof Lyrics3Begin - 1> start{};
        if (!ReadAt(input, end - whole, start.data(), start.size()))
            return false;
        if (std::memcmp(start.data(), Lyrics3Begin, start.size()) == 0) {
            length = whole;
            tag = { TagKind::Lyrics3v2, end - whole, whole, 0 };
        }
    }
    return true;
}

// Both searches, listing each tag in found when it is given, as far as the room reserved in it goes.
TagOutcome FindTags(platform::BlockFile& input, std::int64_t size, AudioTags& tags, std::vector<AudioTag>* found) noexcept
{
    auto const list = [found](AudioTag const& tag) noexcept {
        // Never grows past the reserved capacity, so push_back cannot allocate, and so cannot
        // throw, inside these noexcept functions.
        if (found != nullptr && found->size() < std::min(found->capacity(), MostListedTags))
            found->push_back(tag);
    };
    tags.AudioBegin = 0;
    tags.AudioEnd = size;
    std::int64_t length = 0;
    AudioTag tag;
    // Each pass starts where the last tag ended, so stacked tags are all skipped; every tag found
    // has a positive length, so the loop ends.
    do {
        if (!LeadingTagLength(input, tags.AudioBegin, size, length, tag))
            return TagOutcome::InputUnreadable;
        tags.AudioBegin += length;
        if (length != 0)
            list(tag);
    } while (length != 0);
    // Marks where the trailing tags will start in the list, so that the reversal leaves the
    // leading ones in place.
    std::size_t const leading = found != nullptr ? found->size() : 0;
    do {
        if (!TrailingTagLength(input, tags.AudioBegin, tags.AudioEnd, length, tag))
            return TagOutcome::InputUnreadable;
        tags.AudioEnd -= length;
        if (length != 0)
            list(tag);
    } while (length != 0);
    // The trailing tags were met from the end of the file back.
    if (found != nullptr)
        std::reverse(found->begin() + static_cast<std::ptrdiff_t>(leading), found->end());
    return TagOutcome::TagsFound;
}

} // namespace

TagOutcome FindAudioTags(platform::BlockFile& input, std::int64_t size, AudioTags& tags) noexcept
{
    return FindTags(input, size, tags, nullptr);
}

TagOutcome FindAudioTags(platform::BlockFile& input, std::int64_t size, AudioTags& tags,
                         std::vector<AudioTag>& found) noexcept
{
    found.clear();
    try {
        found.reserve(MostListedTags);
    } catch (std::exception const&) {
        // No room for the list: the tags are still found, only not listed.
    }
    return FindTags(input, size, tags, &found);
}
