// ReadInfoFrame and RewriteInfoFrame on any first frame: the rewrite stays inside the frame
// (the frame is a heap copy of its exact length, so AddressSanitizer sees a byte past it), changes
// nothing before the tag, and leaves a tag that reads back as what was kept, and as the rewrite
// returns it.
//
// Input: kept frames (4 bytes, little-endian), kept bytes (4), first and last kept (1), then the
// frame; a frame that does not start with a header gets an MPEG-1 Layer III stereo one.
#include "engine/InfoFrame.h"
#include "tests/fuzz/FuzzCheck.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace {

std::uint32_t Little(std::uint8_t const* data)
{
    return data[0] | std::uint32_t{ data[1] } << 8 | std::uint32_t{ data[2] } << 16 | std::uint32_t{ data[3] } << 24;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < 9 + 4)
        return 0;
    KeptFrames kept;
    kept.Frames = Little(data);
    kept.Bytes = Little(data + 4);
    kept.FirstKept = (data[8] & 1) != 0;
    kept.LastKept = (data[8] & 2) != 0;
    std::size_t const length = size - 9;
    std::unique_ptr<unsigned char[]> const frame(new unsigned char[length]);
    std::memcpy(frame.get(), data + 9, length);
    std::optional<FrameHeader> header = ReadFrameHeader(frame.get());
    if (!header) {
        unsigned char const layer3[] = { 0xFF, 0xFB, 0x90, 0x64 };
        header = ReadFrameHeader(layer3);
    }
    std::span<unsigned char> const bytes(frame.get(), length);
    std::optional<InfoFrame> const info = ReadInfoFrame(bytes, *header);
    if (!info)
        return 0;
    Check(info->TagOffset >= 4 && info->TagOffset < length, "the tag lies inside the frame");

    // Seek offsets rising through the kept bytes, as a walk gives them.
    std::vector<std::int64_t> offsets;
    std::vector<std::int64_t> const indexes = SeekFrameIndexes(*info, kept.Frames);
    for (std::size_t i = 0; i < indexes.size(); ++i)
        offsets.push_back(static_cast<std::int64_t>(kept.Bytes) * static_cast<std::int64_t>(i) / static_cast<std::int64_t>(indexes.size()));
    std::vector<unsigned char> const before(frame.get(), frame.get() + length);
    InfoFrame const stated = RewriteInfoFrame(bytes, *info, kept, offsets);

    Check(std::memcmp(before.data(), frame.get(), info->TagOffset + 4) == 0, "nothing before the tag's fields changes");
    std::optional<InfoFrame> const again = ReadInfoFrame(bytes, *header);
    Check(again.has_value() && again->Kind == info->Kind && again->TagOffset == info->TagOffset,
          "the rewritten tag is the same tag");
    Check(stated == *again, "the rewrite returns the tag as it reads back");
    bool const statesFrames = info->Kind == InfoTag::Vbri || (info->XingFlags & 1) != 0;
    bool const statesBytes = info->Kind == InfoTag::Vbri || (info->XingFlags & 2) != 0;
    Check(!statesFrames || again->Frames == kept.Frames, "the frames kept are stated");
    Check(!statesBytes || again->Bytes == kept.Bytes, "the bytes kept are stated");
    if (info->Kind == InfoTag::Xing && (info->XingFlags & 4) != 0) {
        std::size_t const table = info->TagOffset + 8 + ((info->XingFlags & 1) != 0 ? 4 : 0) + ((info->XingFlags & 2) != 0 ? 4 : 0);
        for (std::size_t i = 1; i < 100; ++i)
            Check(frame[table + i - 1] <= frame[table + i], "the seek table never falls");
    }
    if (info->LameOffset) {
        Check(again->LameOffset == info->LameOffset, "the LAME tag stays where it was");
        Check(again->EncoderDelay == (kept.FirstKept ? info->EncoderDelay : 0), "the delay stays only with the first frame");
        Check(again->EndPadding == (kept.LastKept ? info->EndPadding : 0), "the padding stays only with the last frame");
        std::size_t const crcAt = *info->LameOffset + 34;
        Check(LameTagCrc(bytes.first(crcAt)) == (frame[crcAt] << 8 | frame[crcAt + 1]), "the LAME tag's CRC holds");
    }
    return 0;
}
