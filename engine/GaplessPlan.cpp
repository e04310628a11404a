#include "engine/GaplessPlan.h"

#include "engine/InfoFrame.h"
#include "engine/MpegFrames.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

// mpg123 takes a frame's audio data into its reservoir only from the second frame it decodes on:
// measured on lame's streams, a cut one frame later than the reservoir needs lost the first
// frames' sound there, and ffmpeg's decoder was exact either way.
constexpr std::int64_t ExtraFrames = 1;
// mpg123 treats the declared delay as a seek: of the frames before the one holding the first
// sample to play it decodes only the last four (its default "preframes"), and skips the rest
// without taking their audio data into its reservoir. The frames a start needs, and their
// reservoir, must lie within those four, or the whole output's start be no more than four frames.
constexpr std::int64_t DecodedBeforeFirst = 4;

// The audio data of frames [0, index), counted from frames[0]'s.
std::int64_t DataBefore(std::span<ReservoirFrame const> frames, std::size_t index) noexcept
{
    std::int64_t bytes = 0;
    for (std::size_t i = 0; i < index; ++i)
        bytes += frames[i].MainDataBytes;
    return bytes;
}

// The first audio data byte that frames from index on read, counted as DataBefore counts.
std::int64_t EarliestData(std::span<ReservoirFrame const> frames, std::size_t index) noexcept
{
    std::int64_t before = DataBefore(frames, index);
    std::int64_t earliest = before;
    for (std::size_t i = index; i < frames.size(); ++i) {
        earliest = std::min(earliest, before - frames[i].MainDataBegin);
        before += frames[i].MainDataBytes;
    }
    return earliest;
}

// The frame whose audio data holds the byte at data (counted as DataBefore counts); 0 before the first.
std::size_t FrameHolding(std::span<ReservoirFrame const> frames, std::int64_t data) noexcept
{
    std::size_t holder = 0;
    std::int64_t before = 0;
    for (std::size_t i = 0; i < frames.size() && before <= data; ++i) {
        holder = i;
        before += frames[i].MainDataBytes;
    }
    return holder;
}

std::int64_t FloorDivide(std::int64_t value, std::int64_t divisor) noexcept
{
    return value >= 0 ? value / divisor : -((-value + divisor - 1) / divisor);
}

} // namespace

ReservoirWindow ReservoirWindowOf(FrameHeader const& header) noexcept
{
    bool const mpeg1 = header.Version == MpegVersion::Mpeg1;
    std::int32_t const reach = mpeg1 ? 511 : 255;
    std::int32_t const shortest = (mpeg1 ? 144 * 32000 : 72 * 8000) / std::max(header.SampleRate, 1);
    std::int32_t const fewest = std::max(1, shortest - 6 - (mpeg1 ? 32 : 17));
    std::int64_t const covering = (reach + fewest - 1) / fewest;
    std::int64_t const samples = std::max(header.Samples, 1);
    // Before: the two frames whose output overlaps the asked one's, those whose data they read,
    // and ExtraFrames; or the first frame the delay reaches. After: the frames that may read back
    // into those kept, up to the first that decodes cleanly after them.
    std::int64_t const delayReach = (MostTagSamples + DecoderDelay + samples - 1) / samples;
    return { std::max(2 + covering + ExtraFrames, delayReach), covering + ExtraFrames + 2 };
}

GaplessStart PlanGaplessStart(std::span<ReservoirFrame const> frames, std::int64_t firstIndex, std::int64_t firstSample,
                              GaplessShape shape, std::int32_t maximumCarried) noexcept
{
    std::int64_t const samples = shape.Samples;
    // A granule's output overlaps the next, and the synthesis filter reaches 512 samples back: in
    // MPEG-1 (two granules a frame) the frame before matters, in MPEG-2 and 2.5 two frames do.
    std::int64_t const back = shape.GranulesPerFrame == 2 ? 1 : 2;
    std::int64_t const asked = firstSample / samples;
    std::int64_t const lastIndex = firstIndex + static_cast<std::int64_t>(frames.size()) - 1;
    std::int64_t const needed = std::clamp(asked - back, firstIndex, std::max(firstIndex, lastIndex));
    auto const at = [&](std::int64_t index) { return static_cast<std::size_t>(index - firstIndex); };
    GaplessStart start;
    if (frames.empty())
        return start;

    // Frames mpg123 runs through its synthesis filter before the asked frame, in the output and
    // in the input: see DecodedBeforeFirst.
    auto const synthesized = [&](GaplessStart const& plan) {
        return std::min(plan.SilentFrames + asked - plan.FirstFrame, DecodedBeforeFirst);
    };
    std::int64_t const inputSynthesized = asked - std::max<std::int64_t>(0, shape.PlayedFrom / samples - DecodedBeforeFirst);
    auto const works = [&](GaplessStart const& plan) {
        bool const allDecoded = plan.SilentFrames + asked - plan.FirstFrame <= DecodedBeforeFirst;
        // mpg123's synthesis filter rounds differently by where it stands in its ring of 16 slots of
        // 32 samples, which a granule of 576 moves by two: in MPEG-2 and 2.5 its output matched the
        // input's to the last bit only where an even number of frames went before the asked one in
        // both (measured on streams at 8 to 24 kHz; a frame of MPEG-1 moves it by four, which no
        // stream here showed). One channel needs a multiple of four, which the frames a start
        // needs do not always leave: half such starts differ there by one in the last bit.
        bool const inPhase = shape.GranulesPerFrame == 2 || (synthesized(plan) - inputSynthesized) % 2 == 0;
        return plan.Delay <= MostTagSamples && (allDecoded || plan.FirstFrame >= asked - DecodedBeforeFirst) && inPhase;
    };

    std::int64_t const holder = firstIndex + static_cast<std::int64_t>(FrameHolding(frames, EarliestData(frames, at(needed))));
    start.FirstFrame = std::max(firstIndex, holder - ExtraFrames);
    start.Delay = firstSample - start.FirstFrame * samples - DecoderDelay;
    if (start.FirstFrame == 0 && start.Delay < 0) {
        // Before the stream's first frame decoders are at rest, as they are after silent frames.
        start.SilentFrames = static_cast<std::int32_t>((-start.Delay + samples - 1) / samples);
        start.Delay += start.SilentFrames * samples;
    }
    if (works(start))
        return start;
    // A silent frame in front leaves every decoder's state as it was and moves mpg123's phase.
    GaplessStart shifted = start;
    shifted.SilentFrames += 1;
    shifted.Delay += samples;
    if (works(shifted))
        return shifted;

    // Silent frames instead of the frames before the needed one, the last carrying the reservoir
    // that the needed frame and those after it read. Each decodes to silence and leaves the
    // decoder at rest, so the needed frames decode as in the input.
    std::int64_t const carried = DataBefore(frames, at(needed)) - std::max<std::int64_t>(EarliestData(frames, at(needed)), 0);
    if (carried <= maximumCarried) {
        for (std::int32_t const silent : { 1, 2 }) {
            GaplessStart carrier;
            carrier.FirstFrame = needed;
            carrier.SilentFrames = silent;
            carrier.CarriedBytes = static_cast<std::int32_t>(carried);
            carrier.Delay = firstSample - (needed - silent) * samples - DecoderDelay;
            if (works(carrier))
                return carrier;
        }
    }

    // As close as the delay allows; the frames whose data lay before that decode wrongly.
    start.FirstFrame = std::max(firstIndex, FloorDivide(firstSample - DecoderDelay - MostTagSamples + samples - 1, samples));
    start.SilentFrames = 0;
    start.Delay = firstSample - start.FirstFrame * samples - DecoderDelay;
    // The first frame's own data counts for mpg123 only from the frame after it on.
    std::int64_t const kept = DataBefore(frames, at(std::min(start.FirstFrame + ExtraFrames, lastIndex)));
    std::int64_t clean = start.FirstFrame + back;
    while (clean <= lastIndex && EarliestData(frames, at(clean - back)) < kept)
        ++clean;
    start.UncleanSamples = std::max<std::int64_t>(0, clean * samples - firstSample);
    return start;
}

namespace {

// The frames [from, to) as the reservoir sees them, walking on from position, the place of frame
// from as the walk from the first found it; false when they are fewer, or a read failed.
bool ReadReservoir(FrameWalker& walker, std::int64_t position, std::int64_t from, std::int64_t to,
                   std::vector<ReservoirFrame>& frames)
{
    frames.clear();
    if (position < 0)
        return false;
    std::optional<FrameHeader> header;
    for (std::int64_t index = from; index < to; ++index) {
        // Each frame after the one before it, as the whole walk takes them.
        header = header ? walker.NextFrame(position, &*header) : walker.HeaderAt(position);
        if (!header)
            return false;
        unsigned char const* const bytes = walker.Source().At(position, 8);
        if (bytes == nullptr)
            return false;
        frames.push_back({ position, MainDataBegin(bytes, *header), MainDataBytes(*header) });
        position += header->Length;
    }
    return true;
}

// The audio data bytes [from, to), counted from frames[0]'s, gathered out of the frames that hold them.
bool GatherData(StreamBytes& bytes, std::span<ReservoirFrame const> frames, std::int64_t from, std::int64_t to,
                std::string& data)
{
    std::int64_t before = 0;
    for (ReservoirFrame const& frame : frames) {
        std::int64_t const begin = std::max(from, before);
        std::int64_t const end = std::min(to, before + frame.MainDataBytes);
        if (begin < end) {
            // A frame's audio data is its last MainDataBytes bytes.
            unsigned char const* const header = bytes.At(frame.Position, 4);
            std::optional<FrameHeader> const read = header == nullptr ? std::nullopt : ReadFrameHeader(header);
            if (!read)
                return false;
            std::int64_t const offset = frame.Position + read->Length - frame.MainDataBytes + (begin - before);
            unsigned char const* const piece = bytes.At(offset, static_cast<std::size_t>(end - begin));
            if (piece == nullptr)
                return false;
            data.append(reinterpret_cast<char const*>(piece), static_cast<std::size_t>(end - begin));
        }
        before += frame.MainDataBytes;
    }
    return static_cast<std::int64_t>(data.size()) == to - from;
}

// The four header bytes of the frame at position.
bool HeaderBytes(StreamBytes& bytes, std::int64_t position, std::array<unsigned char, 4>& header)
{
    unsigned char const* const read = bytes.At(position, 4);
    if (read == nullptr)
        return false;
    std::copy(read, read + 4, header.begin());
    return true;
}

std::int64_t SamplesOf(CutAmount amount, FrameHeader const& header) noexcept
{
    if (amount.Samples)
        return *amount.Samples;
    if (amount.Nanoseconds)
        return SampleAtTime(*amount.Nanoseconds, header.SampleRate, amount.FinerDecimals);
    return std::int64_t{ amount.Frames } * header.Samples;
}

// Where a gapless plan starts and ends, found by either route.
struct GaplessCuts {
    std::int64_t WindowFrom = 0; // the first frame of Window
    std::vector<ReservoirFrame> Window;
    GaplessStart Begin;
    std::array<unsigned char, 4> Shape{}; // the first kept audio frame's header
    std::int64_t LastFrame = 0;           // the last kept audio frame
};

// The frames silent and carrying the reservoir that go before the first kept one, into
// plan.LeadFrames, with where each begins; false when a read failed.
bool MakeLeadFrames(StreamBytes& bytes, GaplessCuts const& cuts, FramePlan& plan, std::vector<std::int64_t>& leadOffsets)
{
    plan.LeadFrames.clear();
    leadOffsets.clear();
    std::string carried;
    if (cuts.Begin.CarriedBytes > 0) {
        std::int64_t const firstKept = DataBefore(cuts.Window, static_cast<std::size_t>(cuts.Begin.FirstFrame - cuts.WindowFrom));
        if (!GatherData(bytes, cuts.Window, firstKept - cuts.Begin.CarriedBytes, firstKept, carried))
            return false;
    }
    for (std::int32_t i = 0; i < cuts.Begin.SilentFrames; ++i) {
        leadOffsets.push_back(static_cast<std::int64_t>(plan.LeadFrames.size()));
        auto const* const reservoir = reinterpret_cast<unsigned char const*>(carried.data());
        bool const last = i + 1 == cuts.Begin.SilentFrames;
        plan.LeadFrames += MakeSilentFrame(cuts.Shape, std::span(reservoir, last ? carried.size() : 0));
    }
    return true;
}

// The info frame before what is kept: the input's own where it has the counts and a LAME tag to
// rewrite, else a new one, "Info" for what holds the bytes of a constant bitrate. Blank fields.
bool PutInfoFrame(StreamBytes& bytes, StreamStart const& stream, GaplessCuts const& cuts, std::int64_t keptFrames,
                  FramePlan& plan)
{
    FrameHeader const& first = *stream.First;
    bool const ownInfo = stream.Info && stream.Info->LameOffset && stream.Info->Kind == InfoTag::Xing
        && (stream.Info->XingFlags & 1u) != 0;
    if (ownInfo) {
        auto const length = static_cast<std::size_t>(stream.InfoLength);
        unsigned char const* const info = bytes.At(stream.InfoAt, length);
        if (info == nullptr)
            return false;
        plan.InfoFrame.assign(reinterpret_cast<char const*>(info), length);
        return true;
    }
    std::int64_t const nominal = std::int64_t{ first.Bitrate } * first.Samples / 8 / first.SampleRate;
    bool const constant = std::llabs(plan.EndCut - plan.StartCut - keptFrames * nominal) < keptFrames;
    plan.InfoFrame = MakeInfoFrame(cuts.Shape, constant);
    return true;
}

// The gapless plan of one Layer III stream, in steps that share what is asked of the stream and
// what each step found.
class Layer3Plan {
public:
    Layer3Plan(StreamBytes& bytes, StreamStart const& stream, CutAmount start, CutAmount end, FramePlan& plan);

    // PlanGaplessTrim's contract for the stream, but that one whose frames change stream ends as
    // PlanMade with plan.JoinedStreams set, for the exact plan to cut.
    FramePlanOutcome Make(TrimTuning const& tuning, LayoutFound const& layoutFound);

private:
    bool PlanStartInWindow(std::int64_t windowPosition, std::int64_t frames);
    bool QuickCuts(TrimTuning const& tuning, LayoutFound const& layoutFound, bool& oneStream);
    bool WholeWalkCuts(std::int64_t frames);
    bool WriteKeptInfo();

    StreamBytes& Bytes;
    FrameWalker Walker;
    StreamStart const& Stream;
    FrameHeader const& First;
    FramePlan& Plan;
    std::int64_t const Samples;   // per frame
    std::int64_t FirstSample = 0; // the first asked sample, counted as PlanGaplessStart counts it
    std::int64_t FromEnd = 0;     // the asked end, counted back from the end of the frames' output
    std::int64_t EndFrames = 0;   // the whole frames FromEnd holds
    GaplessShape Shape;
    std::int64_t WindowTo = 0;    // past the last frame of the reservoir's window
    GaplessCuts Cuts;
    StreamWalk Walk;              // the frames as the route taken walked them
    std::vector<std::int64_t> LeadOffsets;
    bool Quick = false;           // whether the quick route's cuts hold
};

Layer3Plan::Layer3Plan(StreamBytes& bytes, StreamStart const& stream, CutAmount start, CutAmount end, FramePlan& plan)
    : Bytes(bytes), Walker(bytes, plan.Tags.AudioEnd), Stream(stream), First(*stream.First), Plan(plan),
      Samples(First.Samples)
{
    // What the input plays, in its decoders' output: from its delay on, up to its padding, where its
    // LAME tag says so, else all of it.
    bool const tagged = Stream.Info && Stream.Info->LameOffset;
    std::int64_t const playedFrom = tagged ? Stream.Info->EncoderDelay + DecoderDelay : 0;
    std::int64_t const hiddenEnd = tagged ? std::max(0, Stream.Info->EndPadding - DecoderDelay) : 0;
    FirstSample = playedFrom + SamplesOf(start, First);
    FromEnd = hiddenEnd + SamplesOf(end, First);
    EndFrames = FromEnd / Samples;

    Shape = { static_cast<std::int32_t>(Samples), First.Version == MpegVersion::Mpeg1 ? 2 : 1, playedFrom };
    std::int64_t const asked = FirstSample / Samples;
    ReservoirWindow const around = ReservoirWindowOf(First);
    Cuts.WindowFrom = std::max<std::int64_t>(0, asked - around.Before);
    WindowTo = asked + around.After + 1;
}

FramePlanOutcome Layer3Plan::Make(TrimTuning const& tuning, LayoutFound const& layoutFound)
{
    bool oneStream = true;
    if (!QuickCuts(tuning, layoutFound, oneStream))
        return FramePlanOutcome::InputUnreadable;
    if (!Quick) {
        Walk = StreamWalk{};
        if (!Walk.Walked.Run(Walker, Stream.AudioFirst))
            return FramePlanOutcome::InputUnreadable;
        oneStream = Walk.Walked.OneStream() && SameStream(Walk.Walked.FirstStream(), First);
    }
    // The samples asked are counted in frames of the first one's shape, which frames of a stream
    // joined on do not have: such a stream is cut as the exact plan cuts it.
    if (!oneStream) {
        Plan.JoinedStreams = true;
        return FramePlanOutcome::PlanMade;
    }
    std::int64_t const frames = Walk.Count();
    Plan.Frames = frames;
    Plan.First = First;
    if (FirstSample >= frames * Samples - FromEnd)
        return FramePlanOutcome::TooFewFrames;
    Cuts.LastFrame = frames - 1 - EndFrames;
    if (!Quick && !WholeWalkCuts(frames))
        return FramePlanOutcome::InputUnreadable;
    if (Cuts.Begin.UncleanSamples > 0)
        Plan.UncleanMilliseconds = (Cuts.Begin.UncleanSamples * 1000 + First.SampleRate - 1) / First.SampleRate;
    return WriteKeptInfo() ? FramePlanOutcome::PlanMade : FramePlanOutcome::InputUnreadable;
}

// The reservoir's window, its frames from Cuts.WindowFrom (at windowPosition) up to the window's
// end or to frames, whichever comes first, and the start planned in it; false when a read failed.
bool Layer3Plan::PlanStartInWindow(std::int64_t windowPosition, std::int64_t frames)
{
    if (!ReadReservoir(Walker, windowPosition, Cuts.WindowFrom, std::min(frames, WindowTo), Cuts.Window))
        return false;
    if (!HeaderBytes(Bytes, Cuts.Window.front().Position, Cuts.Shape))
        return false;
    // The largest frame of the stream carries the most.
    std::array<unsigned char, 4> largest = Cuts.Shape;
    largest[2] = static_cast<unsigned char>(0xE0 | (largest[2] & 0x0D));
    // No header where the walk took one: the input changed under the reads.
    std::optional<FrameHeader> const largestHeader = ReadFrameHeader(largest.data());
    if (!largestHeader)
        return false;
    Cuts.Begin = PlanGaplessStart(Cuts.Window, Cuts.WindowFrom, FirstSample, Shape, MainDataBytes(*largestHeader));
    return true;
}

// The quick route: the window read walking from the first frame, the end cut found from the end,
// and only the frames between the cuts walked to count them. It is taken (Quick) only where it
// meets what the walk of every frame meets: the whole window, and a walk between the cuts that
// lands exactly on the end cut. Then oneStream says whether every frame is of the first one's
// stream: the route's walks met every frame but those from the window to the start cut, which it
// walks too. False when a read failed.
bool Layer3Plan::QuickCuts(TrimTuning const& tuning, LayoutFound const& layoutFound, bool& oneStream)
{
    std::int64_t endCut = 0;
    std::int64_t startCut = 0;
    // Whether the walks of the quick route met frames of the first one's stream only.
    bool headOne = true;
    bool tailOne = true;
    std::int64_t const windowPosition = FramePosition(Walker, Stream.AudioFirst, Cuts.WindowFrom, Plan.Tags.AudioEnd, &headOne);
    if (windowPosition >= 0 && PlanStartInWindow(windowPosition, WindowTo)
        && Cuts.Begin.FirstFrame >= Cuts.WindowFrom && Cuts.Begin.FirstFrame - Cuts.WindowFrom < static_cast<std::int64_t>(Cuts.Window.size())) {
        startCut = Cuts.Window[static_cast<std::size_t>(Cuts.Begin.FirstFrame - Cuts.WindowFrom)].Position;
        std::int64_t unusedStart = 0;
        switch (FindCutsFromBothEnds(Walker, Stream.AudioFirst, First.Length, 0, EndFrames, unusedStart, endCut, tuning,
                                     &tailOne)) {
        case CutSearch::InputUnreadable:
            return false;
        case CutSearch::Unsure:
            break;
        case CutSearch::Found:
            Quick = startCut < endCut;
            break;
        }
    }
    if (Bytes.Failed())
        return false;
    if (!Quick)
        return true;
    Plan.StartCut = startCut;
    Plan.EndCut = endCut;
    if (!HeaderBytes(Bytes, Plan.StartCut, Cuts.Shape) || !MakeLeadFrames(Bytes, Cuts, Plan, LeadOffsets))
        return false;
    if (layoutFound) {
        // The kept frames are not counted yet: a constant bitrate is the likely guess.
        std::int64_t const guess = (Plan.EndCut - Plan.StartCut) * 8 * First.SampleRate
            / (std::int64_t{ First.Bitrate } * Samples);
        if (!PutInfoFrame(Bytes, Stream, Cuts, std::max<std::int64_t>(guess, 1), Plan))
            return false;
    }
    Walk.Before = Cuts.Begin.FirstFrame;
    Walk.After = EndFrames;
    if (!WalkKeptFrames(Walker, Plan, layoutFound, Walk.Walked))
        return false;
    Quick = Walk.Walked.LastFrameEnd() == Plan.EndCut && FirstSample < Walk.Count() * Samples - FromEnd;
    if (!Quick)
        return true;
    oneStream = Walk.Walked.OneStream() && SameStream(Walk.Walked.FirstStream(), First) && headOne && tailOne;
    return !oneStream || AllOfStream(Walker, windowPosition, Plan.StartCut, First, oneStream);
}

// The cuts as the walk of every frame (frames of them) finds them, and the frames made to go
// before the first kept one; false when a read failed.
bool Layer3Plan::WholeWalkCuts(std::int64_t frames)
{
    if (!PlanStartInWindow(Walk.PositionOf(Walker, Cuts.WindowFrom), frames))
        return false;
    Plan.StartCut = Walk.PositionOf(Walker, Cuts.Begin.FirstFrame);
    Plan.EndCut = Cuts.LastFrame + 1 == frames ? Walk.Walked.LastFrameEnd() : Walk.PositionOf(Walker, Cuts.LastFrame + 1);
    return Plan.StartCut >= 0 && Plan.EndCut >= 0 && HeaderBytes(Bytes, Plan.StartCut, Cuts.Shape)
        && MakeLeadFrames(Bytes, Cuts, Plan, LeadOffsets);
}

// The info frame before what is kept, its LAME tag stating the delay and padding that make
// decoders play exactly the asked samples, and the samples it says they play; false when a read
// failed.
bool Layer3Plan::WriteKeptInfo()
{
    GaplessStart const& begin = Cuts.Begin;
    if (!PutInfoFrame(Bytes, Stream, Cuts, Cuts.LastFrame + 1 - begin.FirstFrame, Plan))
        return false;
    std::span<unsigned char> const infoBytes(reinterpret_cast<unsigned char*>(Plan.InfoFrame.data()), Plan.InfoFrame.size());
    std::optional<FrameHeader> const infoHeader = infoBytes.size() < 4 ? std::nullopt : ReadFrameHeader(infoBytes.data());
    std::optional<InfoFrame> const info = infoHeader ? ReadInfoFrame(infoBytes, *infoHeader) : std::nullopt;
    if (!info)
        return false; // not reached: the frame was read or made as one

    std::int64_t const lead = static_cast<std::int64_t>(Plan.LeadFrames.size());
    std::int64_t const infoLength = static_cast<std::int64_t>(Plan.InfoFrame.size());
    std::int64_t const keptBytes = infoLength + lead + Plan.EndCut - Plan.StartCut;
    KeptFrames kept;
    Plan.KeptFrames = Cuts.LastFrame + 1 - begin.FirstFrame + begin.SilentFrames;
    kept.Frames = static_cast<std::uint32_t>(Plan.KeptFrames);
    kept.Bytes = static_cast<std::uint32_t>(std::min<std::int64_t>(keptBytes, 0xFFFFFFFF));
    kept.Delay = static_cast<std::int32_t>(begin.Delay);
    kept.Padding = static_cast<std::int32_t>(FromEnd % Samples + DecoderDelay);
    std::vector<std::int64_t> offsets;
    for (std::int64_t const index : SeekFrameIndexes(*info, kept.Frames)) {
        if (index >= kept.Frames) {
            offsets.push_back(keptBytes);
        } else if (index < begin.SilentFrames) {
            offsets.push_back(infoLength + LeadOffsets[static_cast<std::size_t>(index)]);
        } else {
            std::int64_t const position = Walk.PositionOf(Walker, begin.FirstFrame + index - begin.SilentFrames);
            if (position < 0)
                return false;
            offsets.push_back(infoLength + lead + position - Plan.StartCut);
        }
    }
    InfoFrame const stated = RewriteInfoFrame(infoBytes, *info, kept, offsets);
    Plan.PlayedSamples = PlayedSamples(Plan.KeptFrames, infoHeader->Samples, stated);
    Plan.PlayedRate = infoHeader->SampleRate;
    return true;
}

} // namespace

FramePlanOutcome PlanGaplessTrim(platform::BlockFile& input, std::int64_t size, CutAmount start, CutAmount end,
                                 FramePlan& plan, TrimTuning const& tuning, LayoutFound const& layoutFound,
                                 std::stop_token stop) noexcept
{
    plan = FramePlan{};
    if (size < 0 || FindAudioTags(input, size, plan.Tags) != TagOutcome::TagsFound)
        return FramePlanOutcome::InputUnreadable;
    StreamBytes bytes(input, size, stop);
    FrameWalker walker(bytes, plan.Tags.AudioEnd);
    StreamStart const stream = FirstAudioFrame(walker, plan.Tags.AudioBegin);
    std::optional<FrameHeader> const& header = stream.First;
    FramePlanOutcome outcome = FramePlanOutcome::NoFrames;
    if (bytes.Failed()) {
        outcome = FramePlanOutcome::InputUnreadable;
    } else if (header && (header->Layer != 3 || header->FreeFormat)) {
        // No reservoir to carry, or no frame to make at a length of the stream's own (a made frame
        // states its bitrate): whole frames, as the exact plan cuts them.
        outcome = PlanExactTrim(input, size, start, end, plan, tuning, layoutFound, stop);
        plan.NoReservoir = header->Layer != 3;
        plan.FreeFormat = !plan.NoReservoir;
        return outcome;
    } else if (header) {
        try {
            Layer3Plan layer3(bytes, stream, start, end, plan);
            outcome = layer3.Make(tuning, layoutFound);
        } catch (std::bad_alloc const&) {
            outcome = FramePlanOutcome::InputUnreadable;
        }
        if (outcome == FramePlanOutcome::PlanMade && plan.JoinedStreams) {
            outcome = PlanExactTrim(input, size, start, end, plan, tuning, layoutFound, stop);
            plan.JoinedStreams = true;
            return outcome;
        }
    }
    if (outcome == FramePlanOutcome::InputUnreadable)
        plan.Failure = bytes.Error();
    return outcome;
}
