// PlanGaplessStart on any reservoir, and the frames the gapless trim makes from any header: the
// plan's first frame and delay put decoders on the asked sample with every byte of audio data
// the kept frames read, and a made info frame reads back as what was written into it.
//
// Input: a header (4 bytes), the asked sample (4, little-endian), the most a silent frame carries
// (2), then two bytes a frame: its reservoir reach (9 bits) and audio data bytes (49 and up).
#include "engine/GaplessPlan.h"
#include "engine/InfoFrame.h"
#include "tests/fuzz/FuzzCheck.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace {

std::int64_t DataBefore(std::vector<ReservoirFrame> const& frames, std::int64_t index)
{
    std::int64_t bytes = 0;
    for (std::int64_t i = 0; i < index; ++i)
        bytes += frames[static_cast<std::size_t>(i)].MainDataBytes;
    return bytes;
}

// The first audio data byte the frames from index on read (the simple way: every frame's own start).
std::int64_t EarliestRead(std::vector<ReservoirFrame> const& frames, std::int64_t index)
{
    std::int64_t earliest = DataBefore(frames, index);
    for (std::size_t i = static_cast<std::size_t>(index); i < frames.size(); ++i)
        earliest = std::min(earliest, DataBefore(frames, static_cast<std::int64_t>(i)) - frames[i].MainDataBegin);
    return std::max<std::int64_t>(earliest, 0);
}

void CheckMadeFrames(std::uint8_t const* header, std::uint8_t const* rest, std::size_t size)
{
    std::array<unsigned char, 4> shape{ header[0], header[1], header[2], header[3] };
    std::string frame = MakeInfoFrame(shape, (rest[0] & 1) != 0);
    if (!frame.empty()) {
        auto* const bytes = reinterpret_cast<unsigned char*>(frame.data());
        std::optional<FrameHeader> const read = ReadFrameHeader(bytes);
        Check(read && read->Length == static_cast<std::int32_t>(frame.size()), "the info frame is one frame");
        std::optional<InfoFrame> const info = ReadInfoFrame(std::span<unsigned char const>(bytes, frame.size()), *read);
        Check(info && info->LameOffset, "the made info frame has a LAME tag");
        KeptFrames kept;
        kept.Frames = static_cast<std::uint32_t>(size * 1000);
        kept.Bytes = static_cast<std::uint32_t>(size * 400000);
        kept.Delay = static_cast<std::int32_t>((rest[0] << 8 | rest[1]) % (MostTagSamples + 1));
        kept.Padding = static_cast<std::int32_t>((rest[1] << 4 | rest[0]) % (MostTagSamples + 1));
        std::vector<std::int64_t> const offsets(100, 5);
        RewriteInfoFrame(std::span<unsigned char>(bytes, frame.size()), *info, kept, offsets);
        std::optional<InfoFrame> const again = ReadInfoFrame(std::span<unsigned char const>(bytes, frame.size()), *read);
        Check(again && again->Frames == kept.Frames && again->Bytes == kept.Bytes, "the counts read back");
        Check(again->EncoderDelay == *kept.Delay && again->EndPadding == *kept.Padding, "the delay and padding read back");
        std::size_t const crcAt = *info->LameOffset + 34;
        Check(LameTagCrc(std::span<unsigned char const>(bytes, crcAt)) == (bytes[crcAt] << 8 | bytes[crcAt + 1]),
              "the LAME tag's CRC holds");
    }
    std::vector<unsigned char> const reservoir(rest, rest + std::min<std::size_t>(size, 600));
    std::string const silent = MakeSilentFrame(shape, reservoir);
    if (!silent.empty()) {
        auto const* const bytes = reinterpret_cast<unsigned char const*>(silent.data());
        std::optional<FrameHeader> const read = ReadFrameHeader(bytes);
        Check(read && read->Layer == 3 && read->Length == static_cast<std::int32_t>(silent.size()), "the silent frame is one frame");
        Check(MainDataBegin(bytes, *read) == 0, "the silent frame reads no reservoir");
        Check(MainDataBytes(*read) >= static_cast<std::int32_t>(reservoir.size())
                  && std::equal(reservoir.begin(), reservoir.end(), bytes + silent.size() - reservoir.size()),
              "the silent frame ends with the reservoir");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < 12)
        return 0;
    CheckMadeFrames(data, data + 10, size - 10);
    bool const mpeg1 = (data[1] & 0x08) != 0;
    GaplessShape const shape{ mpeg1 ? 1152 : 576, mpeg1 ? 2 : 1, (data[0] & 1) != 0 ? 1105 : 0 };
    std::vector<ReservoirFrame> frames;
    for (std::size_t at = 10; at + 2 <= size && frames.size() < 64; at += 2) {
        std::int32_t const reach = (data[at] << 1 | (data[at + 1] >> 7)) & (mpeg1 ? 511 : 255);
        frames.push_back({ static_cast<std::int64_t>(frames.size()) * 1000, reach, 49 + (data[at + 1] & 0x7F) * 11 });
    }
    std::int64_t const total = static_cast<std::int64_t>(frames.size()) * shape.Samples;
    std::int64_t const firstSample = (data[4] | data[5] << 8 | data[6] << 16 | std::int64_t{ data[7] } << 24) % total;
    std::int32_t const maximumCarried = data[8] | data[9] << 8;
    GaplessStart const start = PlanGaplessStart(frames, 0, firstSample, shape, maximumCarried);

    std::int64_t const asked = firstSample / shape.Samples;
    std::int64_t const back = mpeg1 ? 1 : 2;
    Check(start.FirstFrame >= 0 && start.FirstFrame <= asked, "the first kept frame is no later than the asked one");
    Check(start.Delay >= 0 && start.Delay <= MostTagSamples, "the delay fits the tag");
    Check(start.Delay + DecoderDelay == firstSample - (start.FirstFrame - start.SilentFrames) * shape.Samples,
          "decoders skip exactly up to the asked sample");
    Check((start.SilentFrames >= 0 && start.SilentFrames <= 2) || (start.FirstFrame == 0 && start.CarriedBytes == 0),
          "silent frames go first only at the stream's start or to carry the reservoir");
    Check(start.CarriedBytes <= maximumCarried, "a silent frame carries no more than it holds");
    if (start.UncleanSamples == 0 && asked >= back) {
        // Every frame from the one before the asked sample on reads only data the output holds.
        std::int64_t const held = DataBefore(frames, start.FirstFrame) - start.CarriedBytes;
        Check(start.FirstFrame <= asked - back, "the frames whose output overlaps are kept");
        Check(EarliestRead(frames, asked - back) >= held, "the reservoir the kept frames read is there");
    }
    return 0;
}
