/*
 * Parses, rewrites and builds the Xing, Info and VBRI tags at the head of a Layer III stream.
 * ReadInfoFrame tries each tag layout in turn and records in an InfoFrame where the tag stands and
 * which fields it has. The rewriting code trusts that record and checks no bounds again, so it
 * must get the same frame the record was read from. SeekFrameIndexes comes between the two: the
 * caller turns its indexes into output offsets and hands them to RewriteInfoFrame in the same
 * order. MakeInfoFrame and MakeSilentFrame build whole frames through MadeHeader, which picks a
 * bitrate large enough for the content.
 */
#include "engine/InfoFrame.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Each flag says that its field is present. Present fields are packed in this order with no gaps,
// so a field's place depends on the flags before it.
constexpr std::uint32_t XingHasFrames = 1;
constexpr std::uint32_t XingHasBytes = 2;
constexpr std::uint32_t XingHasSeekTable = 4;
constexpr std::uint32_t XingHasQuality = 8;
constexpr std::size_t XingSeekEntries = 100;
// The LAME tag's fields, counted from its first byte; its CRC covers the frame before it.
constexpr std::size_t LameDelayPadding = 21;
constexpr std::size_t LameMusicLength = 28;
constexpr std::size_t LameTagCrcAt = 34;
// The CRC's own two bytes at 34 and 35 end the tag.
constexpr std::size_t LameTagLength = 36;
// A VBRI tag always stands after 32 bytes of side information, whatever the channels.
constexpr std::size_t VbriOffset = 4 + 32;
constexpr std::size_t VbriSeekTable = 26;

// The value holds four bytes, so a larger count would push the first ones out at the top.
std::uint32_t ReadBigEndian(unsigned char const* bytes, std::size_t count) noexcept
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// Fills from the last byte backwards. Bits of value beyond count bytes are dropped silently, so
// callers limit the value first.
void WriteBigEndian(unsigned char* bytes, std::size_t count, std::uint32_t value) noexcept
{
    for (std::size_t i = count; i-- > 0;) {
        bytes[i] = static_cast<unsigned char>(value & 0xFF);
        value >>= 8;
    }
}

bool TextAt(std::span<unsigned char const> frame, std::size_t offset, char const* text) noexcept
{
    std::size_t const length = std::strlen(text);
    return offset + length <= frame.size() && std::memcmp(frame.data() + offset, text, length) == 0;
}

// Walks the optional fields with a cursor, since the LAME tag has no fixed place: it follows
// whichever fields the flags announce. A flagged field that does not fit rejects the whole tag,
// which is what lets RewriteXing write without checks.
std::optional<InfoFrame> ReadXing(std::span<unsigned char const> frame, std::size_t offset) noexcept
{
    if (!TextAt(frame, offset, "Xing") && !TextAt(frame, offset, "Info"))
        return std::nullopt;
    InfoFrame info;
    info.Kind = InfoTag::Xing;
    info.TagOffset = offset;
    std::size_t at = offset + 8;
    if (at > frame.size())
        return std::nullopt;
    info.XingFlags = ReadBigEndian(frame.data() + offset + 4, 4);
    // An absent field succeeds without moving the cursor. A null value steps over a field whose
    // content is not needed.
    auto const field = [&](std::uint32_t flag, std::size_t length, std::uint32_t* value) {
        if ((info.XingFlags & flag) == 0)
            return true;
        if (at + length > frame.size())
            return false;
        if (value != nullptr)
            *value = ReadBigEndian(frame.data() + at, 4);
        at += length;
        return true;
    };
    // The order of these calls is the order of the fields in the tag. Evaluation from left to
    // right moves the cursor, and the first failure ends it.
    if (!field(XingHasFrames, 4, &info.Frames) || !field(XingHasBytes, 4, &info.Bytes)
        || !field(XingHasSeekTable, XingSeekEntries, nullptr) || !field(XingHasQuality, 4, nullptr))
        return std::nullopt;
    // Encoders that write a LAME tag name themselves in its first bytes.
    if (at + LameTagLength <= frame.size()
        && (TextAt(frame, at, "LAME") || TextAt(frame, at, "Lavf") || TextAt(frame, at, "Lavc"))) {
        // Set only when all 36 bytes of the tag fit, so a rewrite can reach its CRC without
        // leaving the frame.
        info.LameOffset = at;
        // Two 12-bit numbers share three bytes. Bytes 0x24 0x03 0x45 give a delay of 0x240 = 576
        // and a padding of 0x345 = 837.
        unsigned char const* const delayPadding = frame.data() + at + LameDelayPadding;
        info.EncoderDelay = static_cast<std::int32_t>((delayPadding[0] << 4) | (delayPadding[1] >> 4));
        info.EndPadding = static_cast<std::int32_t>(((delayPadding[1] & 0x0F) << 8) | delayPadding[2]);
    }
    return info;
}

std::optional<InfoFrame> ReadVbri(std::span<unsigned char const> frame) noexcept
{
    if (!TextAt(frame, VbriOffset, "VBRI") || VbriOffset + VbriSeekTable > frame.size())
        return std::nullopt;
    unsigned char const* const tag = frame.data() + VbriOffset;
    InfoFrame info;
    info.Kind = InfoTag::Vbri;
    info.TagOffset = VbriOffset;
    info.Bytes = ReadBigEndian(tag + 10, 4);
    info.Frames = ReadBigEndian(tag + 14, 4);
    info.VbriEntries = static_cast<std::uint16_t>(ReadBigEndian(tag + 18, 2));
    info.VbriScale = static_cast<std::uint16_t>(ReadBigEndian(tag + 20, 2));
    info.VbriEntryBytes = static_cast<std::uint16_t>(ReadBigEndian(tag + 22, 2));
    info.VbriFramesPerEntry = static_cast<std::uint16_t>(ReadBigEndian(tag + 24, 2));
    // RewriteVbri divides by the scale and writes entries of one to four bytes, so other values
    // are refused here. The last test makes sure the whole seek table lies in the frame.
    if (info.VbriEntryBytes < 1 || info.VbriEntryBytes > 4 || info.VbriScale == 0 || info.VbriFramesPerEntry == 0
        || VbriOffset + VbriSeekTable + std::size_t{ info.VbriEntries } * info.VbriEntryBytes > frame.size())
        return std::nullopt;
    return info;
}

// An index past the end reads as 0, so a list of offsets that is too short still gives a defined
// table. Offsets beyond 32 bits are held at the largest value.
std::uint32_t SeekOffset(std::span<std::int64_t const> seekOffsets, std::size_t index) noexcept
{
    if (index >= seekOffsets.size())
        return 0;
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(seekOffsets[index], 0, 0xFFFFFFFF));
}

// Moves through the fields exactly as ReadXing did; the two must stay in step. The quality field
// keeps its bytes, and the LAME tag is found by its recorded offset.
InfoFrame RewriteXing(std::span<unsigned char> frame, InfoFrame const& info, KeptFrames const& kept,
                      std::span<std::int64_t const> seekOffsets) noexcept
{
    InfoFrame stated = info;
    std::size_t at = info.TagOffset + 8;
    if ((info.XingFlags & XingHasFrames) != 0) {
        WriteBigEndian(frame.data() + at, 4, kept.Frames);
        stated.Frames = kept.Frames;
        at += 4;
    }
    if ((info.XingFlags & XingHasBytes) != 0) {
        WriteBigEndian(frame.data() + at, 4, kept.Bytes);
        stated.Bytes = kept.Bytes;
        at += 4;
    }
    if ((info.XingFlags & XingHasSeekTable) != 0) {
        // Entry i: the place of the frame at i % of the duration, in 256ths of the bytes.
        for (std::size_t i = 0; i < XingSeekEntries; ++i) {
            std::uint64_t const offset = i == 0 || kept.Bytes == 0 ? 0 : SeekOffset(seekOffsets, i);
            // Worked in 64 bits, since an offset times 256 can exceed 32. An offset of 500000 in
            // 2000000 bytes gives 64; one equal to the byte count gives 256, which the next line
            // holds to 255.
            std::uint64_t const place = kept.Bytes == 0 ? 0 : offset * 256 / kept.Bytes;
            frame[at + i] = static_cast<unsigned char>(std::min<std::uint64_t>(place, 255));
        }
    }
    if (!info.LameOffset)
        return stated;
    std::size_t const lame = *info.LameOffset;
    // The delay lies in the stream's first frame and the padding in its last: once cut, neither
    // is there to be skipped any more.
    std::uint32_t const delay = static_cast<std::uint32_t>(kept.Delay ? *kept.Delay : kept.FirstKept ? info.EncoderDelay : 0);
    // A padding given by the caller wins, even 0; otherwise the input's stays only while the last
    // frame does. The delay above is chosen the same way.
    std::uint32_t const padding = static_cast<std::uint32_t>(kept.Padding ? *kept.Padding : kept.LastKept ? info.EndPadding : 0);
    // Without this limit a padding above 12 bits would spill into the delay when the two are
    // packed.
    std::uint32_t const statedDelay = std::min<std::uint32_t>(delay, MostTagSamples);
    std::uint32_t const statedPadding = std::min<std::uint32_t>(padding, MostTagSamples);
    WriteBigEndian(frame.data() + lame + LameDelayPadding, 3, (statedDelay << 12) | statedPadding);
    WriteBigEndian(frame.data() + lame + LameMusicLength, 4, kept.Bytes);
    // Must come after every other write: the CRC covers the frame from its first byte, so it takes
    // in the counts, the seek table and the LAME fields just changed.
    std::uint16_t const crc = LameTagCrc(frame.first(lame + LameTagCrcAt));
    WriteBigEndian(frame.data() + lame + LameTagCrcAt, 2, crc);
    // The limited values are returned, so that the result agrees with what the frame now holds.
    stated.EncoderDelay = static_cast<std::int32_t>(statedDelay);
    stated.EndPadding = static_cast<std::int32_t>(statedPadding);
    return stated;
}

// The table holds lengths of runs, not positions, so each entry is the difference of two
// neighbouring offsets. That is why SeekFrameIndexes names one frame more than there are entries.
InfoFrame RewriteVbri(std::span<unsigned char> frame, InfoFrame const& info, KeptFrames const& kept,
                      std::span<std::int64_t const> seekOffsets) noexcept
{
    InfoFrame stated = info;
    stated.Bytes = kept.Bytes;
    stated.Frames = kept.Frames;
    unsigned char* const tag = frame.data() + info.TagOffset;
    WriteBigEndian(tag + 10, 4, kept.Bytes);
    WriteBigEndian(tag + 14, 4, kept.Frames);
    // Four bytes need their own case, because shifting a 32-bit value by 32 is undefined. Two
    // bytes give 65535.
    std::uint32_t const largest = info.VbriEntryBytes == 4 ? 0xFFFFFFFF : (1u << (8 * info.VbriEntryBytes)) - 1;
    // Entry i: the bytes of the i-th run of VbriFramesPerEntry frames, divided by the scale.
    for (std::size_t i = 0; i < info.VbriEntries; ++i) {
        std::uint32_t const from = SeekOffset(seekOffsets, i);
        std::uint32_t const to = SeekOffset(seekOffsets, i + 1);
        // An end that is not past its start, such as a missing offset read as 0, gives 0 instead
        // of wrapping round.
        std::uint32_t const bytes = to > from ? (to - from) / info.VbriScale : 0;
        WriteBigEndian(tag + VbriSeekTable + i * info.VbriEntryBytes, info.VbriEntryBytes, std::min(bytes, largest));
    }
    return stated;
}

// A header for a frame made here, in the stream of shape: the same version, sampling rate, channel
// mode and flags, no CRC, no padding, and the bitrate index the frame gets the first of these bytes
// of at least `needed` bytes from: shape's own when preferOwn, then the lowest.
std::optional<std::array<unsigned char, 4>> MadeHeader(std::span<unsigned char const, 4> shape, std::int32_t needed,
                                                       bool preferOwn) noexcept
{
    // Setting the lowest bit of the second byte declares that no CRC follows, so side information
    // starts right at byte 4.
    std::array<unsigned char, 4> header{ 0xFF, static_cast<unsigned char>(shape[1] | 1u), 0,
                                         shape[3] };
    auto const fits = [&](unsigned index) {
        // The mask keeps the sampling rate and the lowest bit, and clears the padding bit and the
        // old bitrate.
        header[2] = static_cast<unsigned char>((index << 4) | (shape[2] & 0x0Du));
        std::optional<FrameHeader> const read = ReadFrameHeader(header.data());
        return read && read->Layer == 3 && read->Length >= needed;
    };
    if (preferOwn && fits(shape[2] >> 4))
        return header;
    // Index 0 means free format and 15 is invalid. Bitrates rise with the index, so the first that
    // fits makes the shortest frame.
    for (unsigned index = 1; index < 15; ++index) {
        if (fits(index))
            return header;
    }
    return std::nullopt;
}

// The header must be one ReadFrameHeader accepts, as those from MadeHeader are; the result is used
// unchecked. The zero fill matters to both callers, which leave blank fields and side information
// as they are.
std::string FrameBytes(std::array<unsigned char, 4> const& header)
{
    std::optional<FrameHeader> const read = ReadFrameHeader(header.data());
    std::string frame(static_cast<std::size_t>(read->Length), '\0');
    std::memcpy(frame.data(), header.data(), header.size());
    return frame;
}

} // namespace

std::string MakeInfoFrame(std::span<unsigned char const, 4> shape, bool constantBitrate)
{
    std::optional<FrameHeader> const header = ReadFrameHeader(shape.data());
    if (!header || header->Layer != 3)
        return {};
    std::size_t const tag = 4 + static_cast<std::size_t>(SideInformationBytes(*header));
    // With MPEG-1 stereo the Xing tag starts at 4 + 32 = 36 and the LAME tag at 156, so 192 bytes
    // are needed. At 44.1 kHz, 56 kbit/s gives only 182 bytes, and 64 kbit/s, with 208, is the
    // lowest that fits.
    std::size_t const lame = tag + 8 + 4 + 4 + XingSeekEntries + 4;
    std::optional<std::array<unsigned char, 4>> const made =
        MadeHeader(shape, static_cast<std::int32_t>(lame + LameTagLength), constantBitrate);
    if (!made)
        return {};
    std::string frame = FrameBytes(*made);
    // Players tell a constant bitrate by "Info", a varying one by "Xing".
    frame.replace(tag, 4, constantBitrate ? "Info" : "Xing");
    // The flags are four bytes, highest first, so all four bits go in the last one. With every
    // field announced, ReadXing finds the LAME tag at the offset computed above.
    frame[tag + 7] = static_cast<char>(XingHasFrames | XingHasBytes | XingHasSeekTable | XingHasQuality);
    // Decoders honour the delay and padding only in a tag that names its writer LAME.
    frame.replace(lame, 4, "LAME");
    return frame;
}

std::string MakeSilentFrame(std::span<unsigned char const, 4> shape, std::span<unsigned char const> reservoir)
{
    std::optional<FrameHeader> const header = ReadFrameHeader(shape.data());
    if (!header || header->Layer != 3)
        return {};
    // Counts no CRC bytes even when shape has them, because MadeHeader removes the CRC.
    std::int32_t const side = 4 + SideInformationBytes(*header);
    std::optional<std::array<unsigned char, 4>> const made =
        MadeHeader(shape, side + static_cast<std::int32_t>(reservoir.size()), false);
    if (!made)
        return {};
    // Side information of zeros: audio data from the frame's own start, of no bits, at no gain.
    std::string frame = FrameBytes(*made);
    // The bytes must touch the frame's end, since the next frame counts back from there; any spare
    // room stays before them. For 100 bytes in MPEG-1 stereo at 44.1 kHz, 136 are needed, the
    // frame has 156, and they fill 56 to 155, clear of the side information.
    std::memcpy(frame.data() + frame.size() - reservoir.size(), reservoir.data(), reservoir.size());
    return frame;
}

std::optional<InfoFrame> ReadInfoFrame(std::span<unsigned char const> frame, FrameHeader const& header) noexcept
{
    if (header.Layer != 3 || frame.size() < 4)
        return std::nullopt;
    std::size_t const offset = 4 + static_cast<std::size_t>(SideInformationBytes(header));
    if (auto const xing = ReadXing(frame, offset))
        return xing;
    // Some encoders count a CRC-protected header's two check bytes before the tag, most do not.
    if (header.Protected) {
        if (auto const xing = ReadXing(frame, offset + 2))
            return xing;
    }
    return ReadVbri(frame);
}

// Without a seek table the list is empty, and no offsets need to be found.
std::vector<std::int64_t> SeekFrameIndexes(InfoFrame const& info, std::uint32_t keptFrames)
{
    std::vector<std::int64_t> indexes;
    if (info.Kind == InfoTag::Xing) {
        if ((info.XingFlags & XingHasSeekTable) == 0)
            return indexes;
        for (std::size_t i = 0; i < XingSeekEntries; ++i)
            indexes.push_back(static_cast<std::int64_t>(i) * keptFrames / 100);
        return indexes;
    }
    // Runs past the end shrink to nothing. With 250 kept frames and 4 entries of 100 frames, the
    // indexes are 0, 100, 200, 250, 250, so the runs hold 100, 100, 50 and 0 frames.
    for (std::size_t i = 0; i <= info.VbriEntries; ++i)
        indexes.push_back(std::min<std::int64_t>(static_cast<std::int64_t>(i) * info.VbriFramesPerEntry, keptFrames));
    return indexes;
}

InfoFrame RewriteInfoFrame(std::span<unsigned char> frame, InfoFrame const& info, KeptFrames const& kept,
                           std::span<std::int64_t const> seekOffsets) noexcept
{
    if (info.Kind == InfoTag::Xing)
        return RewriteXing(frame, info, kept, seekOffsets);
    return RewriteVbri(frame, info, kept, seekOffsets);
}

// A VBRI tag has its counts in fixed places, while a Xing tag may lack them. Testing the flag
// keeps an absent count apart from a stated 0.
std::optional<std::uint32_t> StatedFrames(InfoFrame const& info) noexcept
{
    if (info.Kind == InfoTag::Vbri || (info.XingFlags & XingHasFrames) != 0)
        return info.Frames;
    return std::nullopt;
}

std::optional<std::uint32_t> StatedBytes(InfoFrame const& info) noexcept
{
    if (info.Kind == InfoTag::Vbri || (info.XingFlags & XingHasBytes) != 0)
        return info.Bytes;
    return std::nullopt;
}

std::int64_t PlayedSamples(std::int64_t frames, std::int32_t samplesPerFrame, std::optional<InfoFrame> const& info) noexcept
{
    std::int64_t stated = frames;
    std::int64_t skipped = 0;
    if (info) {
        // A count the tag states takes precedence over the caller's, even when it is 0.
        stated = StatedFrames(*info).value_or(frames);
        skipped = info->EncoderDelay + info->EndPadding;
    }
    // 100 frames of 1152 samples with a delay of 576 and a padding of 837 play 115200 - 1413 =
    // 113787 samples.
    return std::max<std::int64_t>(stated * samplesPerFrame - skipped, 0);
}

// Works from the lowest bit up, so the polynomial appears reversed, as 0xA001. The single byte
// 0x01 gives 0xC0C1.
std::uint16_t LameTagCrc(std::span<unsigned char const> bytes) noexcept
{
    std::uint16_t crc = 0;
    for (unsigned char byte : bytes) {
        crc = static_cast<std::uint16_t>(crc ^ byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc & 1) != 0 ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    return crc;
}
