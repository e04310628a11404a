#include "engine/StreamFacts.h"

#include "engine/FrameMarkerScan.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>
#include <limits>
#include <span>

namespace {

// The encoder's name and version open the LAME tag: "LAME3.100", "Lavc60.31".
constexpr std::size_t EncoderTextLength = 9;

ChannelMode ChannelModeOf(unsigned char const* header) noexcept
{
    switch (header[3] >> 6) {
    case 0: return ChannelMode::Stereo;
    case 1: return ChannelMode::JointStereo;
    case 2: return ChannelMode::DualChannel;
    default: return ChannelMode::Mono;
    }
}

// The printable bytes of text, up to the first that is not: a tag's text is not trusted to be one.
std::string PrintablePrefix(unsigned char const* text, std::size_t length)
{
    std::string printable;
    for (std::size_t i = 0; i < length && text[i] >= 0x20 && text[i] < 0x7F; ++i)
        printable += static_cast<char>(text[i]);
    while (!printable.empty() && printable.back() == ' ')
        printable.pop_back();
    return printable;
}

// The info frame at position, when the stream begins with one: its tag and the encoder it names.
void ReadInfo(StreamBytes& bytes, std::int64_t position, FrameHeader const& header, StreamFacts& facts)
{
    unsigned char const* const frame = bytes.At(position, static_cast<std::size_t>(header.Length));
    if (frame == nullptr)
        return;
    facts.Info = ReadInfoFrame(std::span(frame, static_cast<std::size_t>(header.Length)), header);
    if (!facts.Info)
        return;
    facts.InfoTagName = PrintablePrefix(frame + facts.Info->TagOffset, 4);
    if (facts.Info->LameOffset)
        facts.Encoder = PrintablePrefix(frame + *facts.Info->LameOffset, EncoderTextLength);
}

// Walks the frames between the tags by the rule of the real-frame trim, from the audio's start
// until one begins at or past `until`: infoFrame(position, header) for the first, which returns
// whether it is the encoder's info frame, then frame(position, header) for each audio frame.
template <typename InfoFrameSeen, typename FrameSeen>
void ForEachFrame(StreamBytes& bytes, AudioTags const& audio, std::int64_t until, InfoFrameSeen const& infoFrame,
                  FrameSeen const& frame)
{
    FrameWalker walker(bytes, audio.AudioEnd);
    std::int64_t position = audio.AudioBegin;
    std::optional<FrameHeader> header = walker.NextFrame(position);
    // The walk after an info frame looks for the first audio frame afresh: it need not be of the
    // info frame's stream.
    if (header && position < until && infoFrame(position, *header)) {
        position += header->Length;
        header = walker.NextFrame(position);
    }
    for (; header && position < until; header = walker.NextFrame(position, &*header)) {
        frame(position, *header);
        position += header->Length;
    }
}

// Every audio frame between the tags, walked by the rule of the real-frame trim.
void WalkFrames(StreamBytes& bytes, StreamFacts& facts)
{
    std::int64_t expected = facts.Audio.AudioBegin;
    auto const info = [&](std::int64_t position, FrameHeader const& header) {
        ReadInfo(bytes, position, header, facts);
        if (!facts.Info)
            return false;
        facts.OtherBytes += position - expected;
        expected = position + header.Length;
        return true;
    };
    auto const audio = [&](std::int64_t position, FrameHeader const& header) {
        if (!facts.First) {
            facts.First = header;
            if (unsigned char const* const first = bytes.At(position, 4))
                facts.Channels = ChannelModeOf(first);
        }
        facts.OtherBytes += position - expected;
        if (!facts.Joined && !SameStream(header, *facts.First)) {
            facts.Joined = header;
            facts.JoinedAfter = facts.Frames;
        }
        ++facts.Frames;
        facts.FrameBytes += header.Length;
        facts.Ticks += FrameTicks(header);
        facts.VariableBitrate = facts.VariableBitrate || header.Bitrate != facts.First->Bitrate;
        expected = position + header.Length;
    };
    ForEachFrame(bytes, facts.Audio, std::numeric_limits<std::int64_t>::max(), info, audio);
    facts.OtherBytes += facts.Audio.AudioEnd - expected;
}

// The markers of the whole file, block by block as the forward scan reads them: a marker across
// the end of a block is not one it sees. False when a read failed or a stop came.
bool CountFileMarkers(platform::BlockFile& input, std::int64_t size, std::stop_token const& stop, StreamFacts& facts) noexcept
{
    std::vector<unsigned char> block;
    try {
        block.assign(BlockSize + GuardBytes, 0xFF);
    } catch (std::exception const&) {
        platform::RecordIoError(ENOMEM);
        return false;
    }
    for (std::int64_t position = 0; position < size; position += static_cast<std::int64_t>(BlockSize)) {
        if (stop.stop_requested()) {
            platform::RecordIoError(ECANCELED);
            return false;
        }
        std::size_t const wanted = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(BlockSize), size - position));
        if (platform::ReadBlockAt(input, block.data(), wanted, position) != wanted)
            return false;
        // Past the end of the file the block holds 0xFF, which starts no marker a byte can finish.
        std::fill(block.begin() + static_cast<std::ptrdiff_t>(wanted), block.end(), 0xFF);
        facts.Markers += CountMarkers(block.data(), ScanDirection::Forward);
    }
    return true;
}

FactsOutcome GiveUp(platform::BlockFile& input, int error, int& failure) noexcept
{
    failure = error;
    platform::CloseBlockFile(input);
    platform::TakeIoError();
    return FactsOutcome::InputUnreadable;
}

} // namespace

double StreamFacts::Seconds() const noexcept
{
    if (!First || First->SampleRate == 0)
        return 0;
    if (Joined)
        return static_cast<double>(Ticks) / TicksPerSecond;
    return static_cast<double>(PlayedSamples) / First->SampleRate;
}

std::int64_t StreamFacts::AverageBitrate() const noexcept
{
    if (!First || Frames == 0)
        return 0;
    if (Joined)
        return std::llround(static_cast<double>(FrameBytes) * 8 * TicksPerSecond / static_cast<double>(Ticks));
    // Bytes times 8 over frames times samples per frame, in samples per second: at most about 2^63
    // only past 2^52 bytes.
    std::int64_t const samples = Frames * First->Samples;
    return (FrameBytes * 8 * First->SampleRate + samples / 2) / samples;
}

FactsOutcome ReadStreamFacts(std::string const& fileName, StreamFacts& facts, int& failure, std::stop_token stop) noexcept
{
    facts = StreamFacts{};
    platform::BlockFile input;
    platform::OpenForReading(input, fileName);
    if (int const error = platform::TakeIoError())
        return GiveUp(input, error, failure);
    facts.Size = platform::IdentityOf(input).Size;
    if (int const error = platform::TakeIoError())
        return GiveUp(input, error, failure);
    if (FindAudioTags(input, facts.Size, facts.Audio, facts.Tags) != TagOutcome::TagsFound)
        return GiveUp(input, platform::ReadPastEndError, failure);
    StreamBytes bytes(input, facts.Size, stop);
    WalkFrames(bytes, facts);
    if (bytes.Failed())
        return GiveUp(input, bytes.Error(), failure);
    if (facts.First)
        facts.PlayedSamples = facts.Joined ? -1 : PlayedSamples(facts.Frames, facts.First->Samples, facts.Info);
    if (!CountFileMarkers(input, facts.Size, stop, facts))
        return GiveUp(input, platform::TakeIoError(), failure);
    platform::CloseBlockFile(input);
    if (int const error = platform::TakeIoError())
        return GiveUp(input, error, failure);
    return FactsOutcome::FactsRead;
}

FactsOutcome FindCutsInside(std::string const& fileName, std::int64_t startCut, std::int64_t endCut, CutsInside& inside,
                            int& failure, std::stop_token stop) noexcept
{
    inside = CutsInside{};
    platform::BlockFile input;
    platform::OpenForReading(input, fileName);
    if (int const error = platform::TakeIoError())
        return GiveUp(input, error, failure);
    std::int64_t const size = platform::IdentityOf(input).Size;
    AudioTags audio;
    if (int const error = platform::TakeIoError())
        return GiveUp(input, error, failure);
    if (FindAudioTags(input, size, audio) != TagOutcome::TagsFound)
        return GiveUp(input, platform::ReadPastEndError, failure);
    auto const splits = [](std::int64_t begin, std::int64_t end, std::int64_t cut) { return begin < cut && cut < end; };
    inside.Start = splits(0, audio.AudioBegin, startCut) || splits(audio.AudioEnd, size, startCut);
    inside.End = splits(0, audio.AudioBegin, endCut) || splits(audio.AudioEnd, size, endCut);
    auto const frame = [&](std::int64_t position, FrameHeader const& header) {
        inside.Start = inside.Start || splits(position, position + header.Length, startCut);
        inside.End = inside.End || splits(position, position + header.Length, endCut);
    };
    StreamBytes bytes(input, size, stop);
    auto const first = [&](std::int64_t position, FrameHeader const& header) {
        frame(position, header);
        unsigned char const* const bytesOfFrame = bytes.At(position, static_cast<std::size_t>(header.Length));
        return bytesOfFrame != nullptr &&
               ReadInfoFrame(std::span(bytesOfFrame, static_cast<std::size_t>(header.Length)), header).has_value();
    };
    ForEachFrame(bytes, audio, std::max(startCut, endCut), first, frame);
    if (bytes.Failed())
        return GiveUp(input, bytes.Error(), failure);
    platform::CloseBlockFile(input);
    if (int const error = platform::TakeIoError())
        return GiveUp(input, error, failure);
    return FactsOutcome::FactsRead;
}

std::string SampleRateText(std::int32_t sampleRate)
{
    std::string text = std::to_string(sampleRate / 1000);
    std::string decimals = std::to_string(1000 + sampleRate % 1000).substr(1);
    while (!decimals.empty() && decimals.back() == '0')
        decimals.pop_back();
    if (!decimals.empty())
        text += "." + decimals;
    return text + " kHz";
}

char const* VersionName(MpegVersion version) noexcept
{
    switch (version) {
    case MpegVersion::Mpeg1: return "MPEG-1";
    case MpegVersion::Mpeg2: return "MPEG-2";
    case MpegVersion::Mpeg25: return "MPEG-2.5";
    }
    return "MPEG"; // not reached: every version has its case above
}

char const* ChannelModeName(ChannelMode mode) noexcept
{
    switch (mode) {
    case ChannelMode::Stereo: return "stereo";
    case ChannelMode::JointStereo: return "joint stereo";
    case ChannelMode::DualChannel: return "dual channel";
    case ChannelMode::Mono: return "mono";
    }
    return "stereo"; // not reached: every mode has its case above
}
