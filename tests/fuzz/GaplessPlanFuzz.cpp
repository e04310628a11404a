// PlanGaplessStart on any reservoir, given only the window a plan reads of it
// (ReservoirWindowOf), and the frames the gapless trim makes from any header: the plan's first
// frame and delay put decoders on the asked sample with every byte of audio data the kept frames
// read, and a made info frame reads back as what was written into it.
//
// Input: a header (4 bytes), the asked sample (4, little-endian), the most a silent frame carries
// (2), then two bytes a frame: its reservoir reach (9 bits, 8 in MPEG-2 and 2.5) and its audio
// data bytes (7 bits: from the fewest a frame at the header's version and sampling rate holds, as
// few as 1, in steps that grow), for up to 1024 frames: enough for a reach over 255 frames of 1
// byte on each side of the asked one.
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

// The audio data of frames [0, index) of the whole stream, for each index.
std::vector<std::int64_t> DataBefore(std::vector<ReservoirFrame> const& frames)
{
    std::vector<std::int64_t> before(frames.size() + 1, 0);
    for (std::size_t i = 0; i < frames.size(); ++i)
        before[i + 1] = before[i] + frames[i].MainDataBytes;
    return before;
}

// The first audio data byte the frames from index on read, of all the stream's frames (the simple
// way: every frame's own start); nothing lies before the stream's first byte.
std::int64_t EarliestRead(std::vector<ReservoirFrame> const& frames, std::vector<std::int64_t> const& before,
                          std::int64_t index)
{
    std::int64_t earliest = before[static_cast<std::size_t>(index)];
    for (std::size_t i = static_cast<std::size_t>(index); i < frames.size(); ++i)
        earliest = std::min(earliest, before[i] - frames[i].MainDataBegin);
    return std::max<std::int64_t>(earliest, 0);
}

// The stream the plan is made for: the version the header's bits name (the reserved one as
// MPEG-1), at its sampling rate (the reserved index as the first).
FrameHeader StreamOf(std::uint8_t const* header)
{
    static std::int32_t const Rates[3][3] = { { 44100, 48000, 32000 }, { 22050, 24000, 16000 }, { 11025, 12000, 8000 } };
    FrameHeader stream;
    stream.Version = (header[1] & 0x08) != 0   ? MpegVersion::Mpeg1
                     : (header[1] & 0x10) != 0 ? MpegVersion::Mpeg2
                                               : MpegVersion::Mpeg25;
    stream.SampleRate = Rates[static_cast<std::size_t>(stream.Version)][((header[2] >> 2) & 3u) % 3];
    stream.Samples = stream.Version == MpegVersion::Mpeg1 ? 1152 : 576;
    return stream;
}

// The fewest audio data bytes a frame of stream holds: at the lowest bitrate, unpadded, with CRC
// and two channels' side information.
std::int32_t FewestBytes(FrameHeader const& stream)
{
    bool const mpeg1 = stream.Version == MpegVersion::Mpeg1;
    return std::max(1, (mpeg1 ? 144 * 32000 : 72 * 8000) / stream.SampleRate - 6 - (mpeg1 ? 32 : 17));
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
    FrameHeader const stream = StreamOf(data);
    bool const mpeg1 = stream.Version == MpegVersion::Mpeg1;
    GaplessShape const shape{ stream.Samples, mpeg1 ? 2 : 1, (data[0] & 1) != 0 ? 1105 : 0 };
    std::int32_t const fewest = FewestBytes(stream);
    std::vector<ReservoirFrame> frames;
    for (std::size_t at = 10; at + 2 <= size && frames.size() < 1024; at += 2) {
        std::int32_t const reach = (data[at] << 1 | (data[at + 1] >> 7)) & (mpeg1 ? 511 : 255);
        std::int32_t const step = data[at + 1] & 0x7F;
        frames.push_back({ static_cast<std::int64_t>(frames.size()) * 1000, reach, fewest + step * step / 16 });
    }
    std::vector<std::int64_t> const before = DataBefore(frames);
    std::int64_t const total = static_cast<std::int64_t>(frames.size()) * shape.Samples;
    std::int64_t const firstSample = (data[4] | data[5] << 8 | data[6] << 16 | std::int64_t{ data[7] } << 24) % total;
    std::int32_t const maximumCarried = data[8] | data[9] << 8;
    // The plan sees only its window of the stream, as the trim reads it.
    std::int64_t const asked = firstSample / shape.Samples;
    ReservoirWindow const around = ReservoirWindowOf(stream);
    std::int64_t const windowFrom = std::max<std::int64_t>(0, asked - around.Before);
    std::int64_t const windowTo = std::min<std::int64_t>(static_cast<std::int64_t>(frames.size()), asked + around.After + 1);
    std::span<ReservoirFrame const> const window(frames.data() + windowFrom, static_cast<std::size_t>(windowTo - windowFrom));
    GaplessStart const start = PlanGaplessStart(window, windowFrom, firstSample, shape, maximumCarried);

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
        std::int64_t const held = before[static_cast<std::size_t>(start.FirstFrame)] - start.CarriedBytes;
        Check(start.FirstFrame <= asked - back, "the frames whose output overlaps are kept");
        Check(EarliestRead(frames, before, asked - back) >= held, "the reservoir the kept frames read is there");
    }
    std::int64_t const clean = (firstSample + start.UncleanSamples) / shape.Samples;
    if (start.UncleanSamples > 0 && clean < static_cast<std::int64_t>(frames.size())) {
        // From the first frame said to decode cleanly, the frames read only audio data of the
        // kept frames after the first, whose own mpg123 drops.
        std::int64_t const last = static_cast<std::int64_t>(frames.size()) - 1;
        std::size_t const kept = static_cast<std::size_t>(std::min(start.FirstFrame + 1, last));
        Check(EarliestRead(frames, before, clean - back) >= before[kept],
              "the frames past the unclean samples read what is kept");
    }
    return 0;
}
