#include "engine/CutPreview.h"

#include "engine/FrameMarkerScan.h"
#include "engine/FramePlan.h"
#include "engine/GaplessPlan.h"
#include "engine/InfoFrame.h"
#include "engine/MpegFrames.h"
#include "engine/SilenceFinder.h"
#include "engine/TwoCoreFrames.h"
#include "engine/TrimPieces.h"
#include "platform/BlockFile.h"
#include "platform/Mp3Decoder.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>

namespace {

constexpr std::int64_t NoEnd = std::numeric_limits<std::int64_t>::max();

// Why a preview gave up, for its outcome.
struct Failed {
    PreviewOutcome Outcome;
    int Error;
};

// How players play a stream: the decoded samples [Skip, min(decoded, Cap)) of its audio frames.
// A Layer III stream behind an info frame with a LAME tag skips its delay and the decoder's 529,
// and ends its padding less those 529 samples before the frames' end, as ffmpeg's demuxer and
// libmpg123's gapless decoding both do; without that tag, nothing is taken off.
struct PlayedRange {
    std::int64_t Skip = 0;
    std::int64_t Cap = NoEnd;
};

PlayedRange PlayedRangeOf(FrameHeader const& first, std::optional<InfoFrame> const& info) noexcept
{
    PlayedRange range;
    if (first.Layer != 3 || !info || !info->LameOffset)
        return range;
    range.Skip = info->EncoderDelay + DecoderDelay;
    if (std::optional<std::uint32_t> const frames = StatedFrames(*info))
        range.Cap = static_cast<std::int64_t>(*frames) * first.Samples - info->EndPadding + DecoderDelay;
    return range;
}

// A stretch of decoded output: interleaved samples from decoded sample First (per channel) on.
struct Stretch {
    std::vector<std::int16_t> Samples;
    std::int64_t First = 0;
    std::int64_t Frames = 0; // frames decoded, those whose output was thrown away included
    bool ReachedEnd = false; // the stretch ran to the end of what was given
    std::int32_t Channels = 0;
    std::int32_t SampleRate = 0;

    std::int64_t End(std::int64_t channels) const noexcept
    {
        return First + static_cast<std::int64_t>(Samples.size()) / std::max<std::int64_t>(channels, 1);
    }
};

// A float sample as ffmpeg's conversion to 16 bits makes it: scaled by 2^15, rounded to nearest, clipped.
std::int16_t SixteenBits(float sample) noexcept
{
    long const value = std::lrintf(sample * 32768.0F);
    return static_cast<std::int16_t>(std::clamp<long>(value, -32768, 32767));
}

// Decodes made (whole frames, in memory), then the frames walker finds from `from` up to its end,
// at most `most` frames in all, into stretch: the samples of the frames from keepFrom on (those
// before prime the decoder). Throws Failed.
void Decode(FrameWalker& walker, std::string_view made, std::int64_t from, std::int64_t most, std::int64_t keepFrom,
            Stretch& stretch, std::stop_token const& stop)
{
    platform::Mp3Decoder decoder;
    if (!decoder.IsReady())
        throw Failed{ PreviewOutcome::InputUnreadable, ENOMEM };
    std::array<unsigned char, 4> lastHeader{};
    std::int64_t fed = 0;
    auto const drain = [&] {
        for (;;) {
            platform::DecodedFrame frame;
            switch (decoder.NextFrame(frame)) {
            case platform::DecodeStep::NeedMore:
                return;
            case platform::DecodeStep::Failed:
                throw Failed{ PreviewOutcome::InputUnreadable, EBADMSG };
            case platform::DecodeStep::FrameDecoded:
                break;
            }
            if (stretch.Frames++ < keepFrom)
                continue;
            stretch.Channels = frame.Channels;
            stretch.SampleRate = frame.SampleRate;
            for (float const sample : frame.Samples)
                stretch.Samples.push_back(SixteenBits(sample));
        }
    };
    auto const feed = [&](unsigned char const* bytes, std::int32_t length) {
        std::copy(bytes, bytes + 4, lastHeader.begin());
        if (!decoder.Feed(std::span(bytes, static_cast<std::size_t>(length))))
            throw Failed{ PreviewOutcome::InputUnreadable, ENOMEM };
        ++fed;
        drain();
    };
    auto const* const madeBytes = reinterpret_cast<unsigned char const*>(made.data());
    for (std::size_t at = 0; at + 4 <= made.size() && fed < most;) {
        std::optional<FrameHeader> const header = ReadFrameHeader(madeBytes + at);
        if (!header || at + static_cast<std::size_t>(header->Length) > made.size())
            break;
        feed(madeBytes + at, header->Length);
        at += static_cast<std::size_t>(header->Length);
    }
    StreamBytes& bytes = walker.Source();
    std::int64_t position = from;
    std::optional<FrameHeader> header;
    stretch.ReachedEnd = true;
    while (true) {
        if (stop.stop_requested())
            throw Failed{ PreviewOutcome::InputUnreadable, ECANCELED };
        if (fed >= most) {
            stretch.ReachedEnd = false;
            break;
        }
        header = header ? walker.NextFrame(position, &*header) : walker.NextFrame(position);
        if (!header)
            break;
        unsigned char const* const frame = bytes.At(position, static_cast<std::size_t>(header->Length));
        if (frame == nullptr)
            break;
        feed(frame, header->Length);
        position += header->Length;
    }
    if (bytes.Failed())
        throw Failed{ PreviewOutcome::InputUnreadable, bytes.Error() };
    // The decoder gives a frame once the next one's header is seen: the last one's own stands for it.
    if (fed > 0) {
        if (!decoder.Feed(std::span(lastHeader)))
            throw Failed{ PreviewOutcome::InputUnreadable, ENOMEM };
        drain();
    }
}

// The position of the frame back frames before walker's end, walking from first (a frame of
// firstLength bytes); -1 where the frames from first are not that many. Throws Failed.
std::int64_t PositionBack(FrameWalker& walker, std::int64_t first, std::int32_t firstLength, std::int64_t back)
{
    std::int64_t unusedStart = 0;
    std::int64_t position = 0;
    switch (FindCutsFromBothEnds(walker, first, firstLength, 0, back, unusedStart, position, {})) {
    case CutSearch::InputUnreadable:
        throw Failed{ PreviewOutcome::InputUnreadable, walker.Source().Error() };
    case CutSearch::Found:
        return position;
    case CutSearch::Unsure:
        break;
    }
    WalkRecord whole;
    if (!whole.Run(walker, first))
        throw Failed{ PreviewOutcome::InputUnreadable, walker.Source().Error() };
    if (back > whole.Count())
        return -1;
    if (back == 0)
        return whole.LastFrameEnd();
    std::int64_t const found = whole.PositionOf(walker, whole.Count() - back);
    if (found < 0)
        throw Failed{ PreviewOutcome::InputUnreadable, walker.Source().Error() };
    return found;
}

// The frames walker finds from first up to its end. Throws Failed.
std::int64_t CountFrames(FrameWalker& walker, std::int64_t first)
{
    WalkRecord whole;
    if (!whole.Run(walker, first))
        throw Failed{ PreviewOutcome::InputUnreadable, walker.Source().Error() };
    return whole.Count();
}

std::int64_t CountMade(std::string_view made) noexcept
{
    std::int64_t frames = 0;
    auto const* const bytes = reinterpret_cast<unsigned char const*>(made.data());
    for (std::size_t at = 0; at + 4 <= made.size(); ++frames) {
        std::optional<FrameHeader> const header = ReadFrameHeader(bytes + at);
        if (!header)
            break;
        at += static_cast<std::size_t>(header->Length);
    }
    return frames;
}

// The interleaved samples of decoded samples [from, to) of stretch, where it holds them.
void Append(Stretch const& stretch, std::int64_t from, std::int64_t to, std::int32_t channels, std::vector<std::int16_t>& out)
{
    from = std::max(from, stretch.First);
    to = std::min(to, stretch.End(channels));
    if (to <= from)
        return;
    auto const begin = stretch.Samples.begin() + (from - stretch.First) * channels;
    out.insert(out.end(), begin, begin + (to - from) * channels);
}

// An audio stream as players meet it in a file: frames made in memory (Made, the output's lead
// frames), then those of the file from First up to the walker's end, behind an info frame that
// says how they play.
struct AudioStream {
    FrameWalker* Walker = nullptr;
    std::string_view Made;
    std::int64_t MadeFrames = 0;
    std::int64_t First = 0;
    FrameHeader Header; // the first audio frame's
    PlayedRange Played;
    std::int64_t Frames = -1; // made ones too, once known

    std::int64_t Samples() const noexcept { return Header.Samples; }
    std::int64_t CountedFrames()
    {
        if (Frames < 0)
            Frames = MadeFrames + CountFrames(*Walker, First);
        return Frames;
    }
    // The decoded samples the stream's frames end at, and where players stop.
    std::int64_t PlayedEnd() { return std::min(CountedFrames() * Samples(), Played.Cap); }
};

// Where the stream's file frame of a given index (made frames counted) begins; -1 where it has
// none. Throws Failed.
using FrameLocator = std::function<std::int64_t(std::int64_t frame)>;

// The stream's decoded samples [from, to) (to may lie past its end: up to its end), decoded from
// enough frames before them to prime the decoder, the first of the file's found by locate (by
// default from the end where the count is known, else walking from the first). Throws Failed.
Stretch DecodeRange(AudioStream& stream, std::int64_t from, std::int64_t to, std::stop_token const& stop,
                    FrameLocator const& locate = {})
{
    Stretch stretch;
    if (to <= from)
        return stretch;
    std::int64_t const samples = stream.Samples();
    std::int64_t const firstFrame = from / samples;
    std::int64_t const endFrame = (to + samples - 1) / samples;
    std::int64_t const startFrame = std::max<std::int64_t>(0, firstFrame - PrimingFrames(stream.Header));
    stretch.First = firstFrame * samples;
    if (startFrame == 0 || startFrame < stream.MadeFrames) {
        Decode(*stream.Walker, stream.Made, stream.First, endFrame, firstFrame, stretch, stop);
        return stretch;
    }
    std::int64_t position = -1;
    if (locate)
        position = locate(startFrame);
    else if (stream.Frames >= 0)
        position = PositionBack(*stream.Walker, stream.First, stream.Header.Length, stream.Frames - startFrame);
    else
        position = FramePosition(*stream.Walker, stream.First, startFrame - stream.MadeFrames, NoEnd);
    if (stream.Walker->Source().Failed())
        throw Failed{ PreviewOutcome::InputUnreadable, stream.Walker->Source().Error() };
    if (position < 0)
        return stretch;
    Decode(*stream.Walker, {}, position, endFrame - startFrame, firstFrame - startFrame, stretch, stop);
    return stretch;
}

// The stream's first `count` played samples.
Stretch PlayedHead(AudioStream& stream, std::int64_t count, std::stop_token const& stop)
{
    std::int64_t const from = stream.Played.Skip;
    Stretch stretch = DecodeRange(stream, from, from + count, stop);
    // A short stream ends where players stop: its frames' end, known once decoded to it, or the tag's.
    std::int64_t end = std::min(from + count, stream.Played.Cap);
    if (stretch.ReachedEnd)
        end = std::min(end, stretch.End(stretch.Channels));
    Stretch head;
    head.First = 0;
    head.Channels = stretch.Channels;
    head.SampleRate = stretch.SampleRate;
    Append(stretch, from, end, stretch.Channels, head.Samples);
    return head;
}

// The stream's last `count` played samples.
Stretch PlayedTail(AudioStream& stream, std::int64_t count, std::stop_token const& stop)
{
    std::int64_t const end = stream.PlayedEnd();
    std::int64_t const from = std::max(end - count, stream.Played.Skip);
    Stretch stretch = DecodeRange(stream, from, end, stop);
    Stretch tail;
    tail.Channels = stretch.Channels;
    tail.SampleRate = stretch.SampleRate;
    Append(stretch, from, end, stretch.Channels, tail.Samples);
    return tail;
}

// An audio stream of a file: made's frames (an info frame first is read, not played), then the
// file's from `from` on, a frame; without made, the file's from its first frame at or after
// `from`, behind the info frame there, if any. Throws Failed.
AudioStream FileStream(FrameWalker& walker, std::int64_t from, std::string_view made)
{
    AudioStream stream;
    stream.Walker = &walker;
    std::optional<InfoFrame> info;
    if (made.empty()) {
        StreamStart const start = FirstAudioFrame(walker, from);
        if (walker.Source().Failed())
            throw Failed{ PreviewOutcome::InputUnreadable, walker.Source().Error() };
        if (!start.First)
            throw Failed{ PreviewOutcome::NoFrames, 0 };
        stream.First = start.AudioFirst;
        stream.Header = *start.First;
        info = start.Info;
    } else {
        auto const* const bytes = reinterpret_cast<unsigned char const*>(made.data());
        std::optional<FrameHeader> const header = made.size() >= 4 ? ReadFrameHeader(bytes) : std::nullopt;
        if (header && static_cast<std::size_t>(header->Length) <= made.size())
            info = ReadInfoFrame(std::span(bytes, static_cast<std::size_t>(header->Length)), *header);
        if (info)
            made.remove_prefix(static_cast<std::size_t>(header->Length));
        stream.Made = made;
        stream.MadeFrames = CountMade(made);
        stream.First = from;
        std::optional<FrameHeader> first;
        if (stream.MadeFrames > 0)
            first = ReadFrameHeader(reinterpret_cast<unsigned char const*>(made.data()));
        else
            first = walker.NextFrame(stream.First);
        if (walker.Source().Failed())
            throw Failed{ PreviewOutcome::InputUnreadable, walker.Source().Error() };
        if (!first)
            throw Failed{ PreviewOutcome::NoFrames, 0 };
        stream.Header = *first;
    }
    stream.Played = PlayedRangeOf(stream.Header, info);
    return stream;
}

// The output's bytes as the plan lays them out: what it makes, and the one range of the input's
// audio it keeps (tags are no audio: players skip them).
struct OutputLayout {
    std::string Made;
    std::int64_t From = 0;
    std::int64_t To = 0;
    std::int64_t Frames = -1; // the output's audio frames, where the plan counted them
};

OutputLayout LayoutOf(std::vector<OutputPiece> const& pieces, AudioTags const& audio)
{
    OutputLayout layout;
    bool ranged = false;
    for (OutputPiece const& piece : pieces) {
        if (!piece.Bytes.empty()) {
            layout.Made.append(piece.Bytes);
            continue;
        }
        std::int64_t const from = std::max(piece.InputOffset, audio.AudioBegin);
        std::int64_t const to = std::min(piece.InputOffset + piece.Length, audio.AudioEnd);
        if (to > from && !ranged) {
            layout.From = from;
            layout.To = to;
            ranged = true;
        }
    }
    return layout;
}

// The plan of GO's trim, as its pieces. Throws Failed.
OutputLayout PlanOutput(platform::BlockFile& input, std::int64_t size, AudioTags const& audio, std::string const& fileName,
                        Counting count, CutAmount const& start, CutAmount const& end, TagKeeping tags,
                        std::stop_token const& stop, FramePlan& plan)
{
    if (count == Counting::Markers) {
        CutPoints cuts;
        // Both counts zero, which GO refuses, play the whole file.
        if (start.IsZero() && end.IsZero())
            return LayoutOf({ { 0, size, {} } }, audio);
        int failure = 0;
        switch (FindCutPoints(fileName, start.Frames, end.Frames, cuts, failure, tags, stop)) {
        case CutSearchOutcome::CutsFound:
            break;
        case CutSearchOutcome::InputUnreadable:
            throw Failed{ PreviewOutcome::InputUnreadable, failure };
        case CutSearchOutcome::InputTooSmall:
        case CutSearchOutcome::TooFewEndMarkers:
        case CutSearchOutcome::TooFewStartMarkers:
            throw Failed{ PreviewOutcome::TooFewFrames, 0 };
        }
        if (cuts.StartCut >= cuts.EndCut)
            throw Failed{ PreviewOutcome::TooFewFrames, 0 };
        return LayoutOf(MarkerPieces(cuts, tags), audio);
    }
    switch (PlannerOf(count)(input, size, start, end, plan, {}, {}, stop)) {
    case FramePlanOutcome::PlanMade:
        break;
    case FramePlanOutcome::InputUnreadable:
        throw Failed{ PreviewOutcome::InputUnreadable, plan.Failure };
    case FramePlanOutcome::NoFrames:
        throw Failed{ PreviewOutcome::NoFrames, 0 };
    case FramePlanOutcome::TooFewFrames:
        throw Failed{ PreviewOutcome::TooFewFrames, 0 };
    }
    OutputLayout layout = LayoutOf(PiecesOf(plan, size, tags), audio);
    layout.Frames = plan.InfoFrame.empty() ? -1 : plan.KeptFrames;
    return layout;
}

void Join(PreviewSound& sound, Stretch const& first, Stretch const& second)
{
    sound.Channels = first.Channels != 0 ? first.Channels : second.Channels;
    sound.SampleRate = first.SampleRate != 0 ? first.SampleRate : second.SampleRate;
    sound.Samples = first.Samples;
    sound.Samples.insert(sound.Samples.end(), second.Samples.begin(), second.Samples.end());
    sound.Joins = { static_cast<std::int64_t>(first.Samples.size()) / std::max(sound.Channels, 1) };
}

void MakePreview(std::string const& fileName, Counting count, std::string const& startText, std::string const& endText,
                 TagKeeping tags, PreviewPart part, double seconds, PreviewSound& sound, std::stop_token const& stop)
{
    if (stop.stop_requested())
        throw Failed{ PreviewOutcome::InputUnreadable, ECANCELED };
    CountParser const parse = ParserOf(count);
    std::optional<CutAmount> const start = parse(startText);
    if (!start)
        throw Failed{ PreviewOutcome::InvalidStartCount, 0 };
    std::optional<CutAmount> const end = parse(endText);
    if (!end)
        throw Failed{ PreviewOutcome::InvalidEndCount, 0 };

    platform::BlockFile input;
    platform::OpenForReading(input, fileName);
    std::int64_t const size = input.IsOpen() ? platform::IdentityOf(input).Size : -1;
    if (int const error = platform::TakeIoError()) {
        if (input.IsOpen())
            platform::CloseBlockFile(input);
        platform::TakeIoError();
        throw Failed{ PreviewOutcome::InputUnreadable, error };
    }
    struct Closing {
        platform::BlockFile& File;
        ~Closing()
        {
            platform::CloseBlockFile(File);
            platform::TakeIoError();
        }
    } const closing{ input };
    AudioTags audio;
    if (FindAudioTags(input, size, audio) != TagOutcome::TagsFound)
        throw Failed{ PreviewOutcome::InputUnreadable, platform::TakeIoError() };
    FramePlan plan;
    OutputLayout const layout = PlanOutput(input, size, audio, fileName, count, *start, *end, tags, stop, plan);

    StreamBytes bytes(input, size, stop);
    FrameWalker outputWalker(bytes, layout.To);
    AudioStream output = FileStream(outputWalker, layout.From, layout.Made);
    if (layout.Frames >= 0)
        output.Frames = layout.Frames;
    std::int64_t const wanted = std::max<std::int64_t>(0, std::llround(seconds * output.Header.SampleRate));

    if (part == PreviewPart::StartThenEnd) {
        Stretch const head = PlayedHead(output, wanted, stop);
        Stretch const tail = PlayedTail(output, wanted, stop);
        Join(sound, head, tail);
        return;
    }

    // The input as players play it, and where the output's decoded samples lie in its own: the
    // output's first file frame is the input's k-th, behind the output's made frames.
    FrameWalker inputWalker(bytes, audio.AudioEnd);
    AudioStream whole = FileStream(inputWalker, audio.AudioBegin, {});
    std::int64_t k = 0;
    if (output.First > whole.First) {
        WalkRecord before;
        if (!before.Run(inputWalker, whole.First, output.First))
            throw Failed{ PreviewOutcome::InputUnreadable, bytes.Error() };
        k = before.Count();
    }
    std::int64_t const shift = (k - output.MadeFrames) * output.Samples();
    if (part == PreviewPart::AroundStart) {
        std::int64_t const cut = output.Played.Skip + shift;
        std::int64_t const from = std::max(cut - wanted, whole.Played.Skip);
        Stretch const decoded = DecodeRange(whole, from, cut, stop);
        Stretch before;
        before.Channels = decoded.Channels;
        before.SampleRate = decoded.SampleRate;
        Append(decoded, from, std::min(cut, whole.Played.Cap), decoded.Channels, before.Samples);
        Stretch const head = PlayedHead(output, wanted, stop);
        Join(sound, before, head);
        return;
    }
    Stretch const tail = PlayedTail(output, wanted, stop);
    std::int64_t const cut = output.PlayedEnd() + shift;
    std::int64_t const to = std::min(cut + wanted, whole.Played.Cap);
    // The input's frames after the output's end are found from there: its first lies right at
    // the end cut, behind the output's file frames.
    std::int64_t const endFrame = k + output.CountedFrames() - output.MadeFrames;
    FrameLocator const locate = [&](std::int64_t frame) -> std::int64_t {
        if (frame >= endFrame)
            return FramePosition(inputWalker, layout.To, frame - endFrame, NoEnd);
        if (frame >= k)
            return PositionBack(outputWalker, output.First, output.Header.Length, endFrame - frame);
        return FramePosition(inputWalker, whole.First, frame, NoEnd);
    };
    Stretch const decoded = DecodeRange(whole, cut, to, stop, locate);
    Stretch after;
    after.Channels = decoded.Channels;
    after.SampleRate = decoded.SampleRate;
    Append(decoded, cut, to, decoded.Channels, after.Samples);
    Join(sound, tail, after);
}

} // namespace

PreviewOutcome MakeCutPreview(std::string const& fileName, Counting count, std::string const& startText,
                              std::string const& endText, TagKeeping tags, PreviewPart part, double seconds,
                              PreviewSound& sound, int& failure, std::stop_token stop) noexcept
{
    sound = PreviewSound{};
    failure = 0;
    try {
        MakePreview(fileName, count, startText, endText, tags, part, seconds, sound, stop);
    } catch (Failed const& failed) {
        sound = PreviewSound{};
        // A stop ends whatever step it met as a failed read, whatever that step made of it.
        if (stop.stop_requested()) {
            failure = ECANCELED;
            return PreviewOutcome::InputUnreadable;
        }
        failure = failed.Error;
        return failed.Outcome;
    } catch (std::exception const&) {
        sound = PreviewSound{};
        failure = ENOMEM;
        return PreviewOutcome::InputUnreadable;
    }
    return PreviewOutcome::PreviewMade;
}
