#include "engine/FramePlan.h"

#include "engine/InfoFrame.h"
#include "engine/MpegFrames.h"
#include "engine/TwoCoreWalk.h"

#include <algorithm>
#include <span>
#include <vector>

namespace {

std::int64_t FramesOf(CutAmount amount, FrameHeader const& header) noexcept
{
    if (amount.Samples)
        return *amount.Samples / std::max(header.Samples, 1);
    if (amount.Nanoseconds)
        return FramesBeforeTime(*amount.Nanoseconds, header.Samples, header.SampleRate, amount.FinerDecimals);
    return amount.Frames;
}

// The plain way, and the one that decides when the quick one is unsure: a walk of every audio frame.
FramePlanOutcome CutByWholeWalk(FrameWalker& walker, StreamWalk& walk, std::int64_t audioFirst, std::int64_t startFrames,
                                std::int64_t endFrames, FramePlan& plan) noexcept
{
    walk = StreamWalk{};
    if (!walk.Walked.Run(walker, audioFirst))
        return FramePlanOutcome::InputUnreadable;
    plan.Frames = walk.Count();
    if (startFrames + endFrames >= walk.Count())
        return FramePlanOutcome::TooFewFrames;
    plan.KeptFrames = walk.Count() - startFrames - endFrames;
    plan.StartCut = walk.PositionOf(walker, startFrames);
    plan.EndCut = endFrames == 0 ? walk.Walked.LastFrameEnd() : walk.PositionOf(walker, walk.Count() - endFrames);
    if (plan.StartCut < 0 || plan.EndCut < 0)
        return FramePlanOutcome::InputUnreadable;
    return FramePlanOutcome::PlanMade;
}

enum class EndSearch { CutFound, NotFound, InputUnreadable };

// Enough frames to measure the stream's frame length by, at any bitrate.
constexpr std::int64_t MeasuringSpan = std::int64_t{ 256 } << 10;

// The end cut, found without walking the whole stream: from an anchor far enough before the end
// of the audio for endFrames frames at the length met so far, the walk to the end counts the
// frames, and an earlier anchor is tried whenever they are too few. NotFound, for the whole walk
// to decide, when that walk is broken by bytes that are no frame (damage, or an anchor on a chain
// of chance headers that runs beside the real frames and so never ends where the audio does), or
// once the walk from the first audio frame itself has too few. walk is the last walk to the end.
EndSearch FindEndCutFromEnd(FrameWalker& walker, std::int64_t audioFirst, std::int64_t frameLength,
                            std::int64_t endFrames, std::int64_t& endCut, TailWalk& walk) noexcept
{
    // The cut lies a few frames past the anchor, in case the anchor's first frames were chance
    // headers that ran into the real ones.
    std::int64_t const wanted = std::max<std::int64_t>(endFrames, 1) + AnchorFrames;
    // A quarter more than the frames' length, and a few of the longest frames for the anchor to be found.
    auto const reach = [&](std::int64_t length) { return wanted * length * 5 / 4 + 4 * LongestFrame; };
    std::int64_t span = reach(frameLength);
    // The first frame may be far longer than most (a varying bitrate's first frames often are)
    // and put the first anchor before the start: the frames near the end measure the stream
    // instead, by the walk of a few blocks below.
    if (walker.End() - span <= audioFirst)
        span = std::min<std::int64_t>(span, MeasuringSpan);
    for (;;) {
        if (walker.End() - span <= audioFirst)
            return EndSearch::NotFound;
        std::optional<std::int64_t> const anchor = walker.Anchor(walker.End() - span);
        if (walker.Source().Failed())
            return EndSearch::InputUnreadable;
        if (anchor) {
            if (!walk.Run(walker, *anchor))
                return EndSearch::InputUnreadable;
            if (!walk.Unbroken())
                return EndSearch::NotFound;
            if (walk.Count() >= wanted) {
                endCut = endFrames == 0 ? walk.LastFrameEnd() : walk.PositionOf(walker, walk.Count() - endFrames);
                return endCut < 0 ? EndSearch::InputUnreadable : EndSearch::CutFound;
            }
        }
        std::int64_t const average = walk.Count() > 0 ? (walk.LastFrameEnd() - walk.FirstPosition()) / walk.Count() : frameLength;
        span = std::max(2 * span, reach(average));
    }
}

// How long the kept frames play and whether they are of one stream, into plan, and the first kept
// frame's header into first: from walk where it walked just them, or where it walked every frame
// and met one stream only; else from a walk of the kept frames. False when a read failed.
bool TallyKept(FrameWalker& walker, StreamWalk const& walk, FramePlan& plan, FrameHeader& first) noexcept
{
    WalkRecord const* kept = &walk.Walked;
    WalkRecord own;
    if (walk.Walked.Count() != plan.KeptFrames) {
        if (walk.Walked.OneStream()) {
            first = walk.Walked.FirstStream();
            plan.KeptTicks = plan.KeptFrames * FrameTicks(first);
            plan.KeptOneStream = true;
            return true;
        }
        if (!own.Run(walker, plan.StartCut, plan.EndCut, WalkRecord::Start::AtFrame))
            return false;
        kept = &own;
    }
    first = kept->FirstStream();
    plan.KeptTicks = kept->Ticks();
    plan.KeptOneStream = kept->OneStream();
    return true;
}

// Whether the kept frames, all of the info frame's stream, end where that stream ends: at the end
// of the audio, or where a frame of another stream follows and none came before the start cut, so
// that the info frame's end padding is theirs. False in ends, and the outcome, when a read failed.
bool KeepsStreamEnd(FrameWalker& walker, std::int64_t audioFirst, FrameHeader const& stream, std::int64_t endFrames,
                    FramePlan const& plan, bool& ends) noexcept
{
    ends = endFrames == 0;
    if (ends)
        return true;
    std::optional<FrameHeader> const next = walker.HeaderAt(plan.EndCut);
    if (!next || SameStream(*next, stream))
        return !walker.Source().Failed();
    return AllOfStream(walker, audioFirst, plan.StartCut, stream, ends);
}

// The info frame of plan rewritten for the frames kept, whose places the whole walk knows, and
// what it says they play; stream is the info frame's header.
bool RewriteInfo(FrameWalker& walker, StreamWalk const& walk, InfoFrame const& info, FrameHeader const& stream,
                 std::int64_t startFrames, bool lastKept, FramePlan& plan) noexcept
{
    std::int64_t const infoLength = static_cast<std::int64_t>(plan.InfoFrame.size());
    std::int64_t const keptBytes = infoLength + plan.EndCut - plan.StartCut;
    KeptFrames kept;
    kept.Frames = static_cast<std::uint32_t>(plan.KeptFrames);
    // The byte count has 32 bits: a longer stream states the largest it can.
    kept.Bytes = static_cast<std::uint32_t>(std::min<std::int64_t>(keptBytes, 0xFFFFFFFF));
    kept.FirstKept = startFrames == 0;
    kept.LastKept = lastKept;
    std::vector<std::int64_t> offsets;
    for (std::int64_t const index : SeekFrameIndexes(info, kept.Frames)) {
        if (index >= kept.Frames) {
            offsets.push_back(keptBytes);
            continue;
        }
        std::int64_t const position = walk.PositionOf(walker, startFrames + index);
        if (position < 0)
            return false;
        offsets.push_back(infoLength + position - plan.StartCut);
    }
    auto* const bytes = reinterpret_cast<unsigned char*>(plan.InfoFrame.data());
    InfoFrame const stated = RewriteInfoFrame(std::span(bytes, plan.InfoFrame.size()), info, kept, offsets);
    plan.PlayedSamples = PlayedSamples(plan.KeptFrames, stream.Samples, stated);
    plan.PlayedRate = stream.SampleRate;
    return true;
}

FramePlanOutcome PlanStream(StreamBytes& bytes, CutAmount start, CutAmount end, FramePlan& plan,
                            TrimTuning const& tuning, LayoutFound const& layoutFound) noexcept
{
    FrameWalker walker(bytes, plan.Tags.AudioEnd);
    StreamStart const stream = FirstAudioFrame(walker, plan.Tags.AudioBegin, &plan.InfoFrame);
    if (bytes.Failed())
        return FramePlanOutcome::InputUnreadable;
    if (!stream.First)
        return FramePlanOutcome::NoFrames;
    std::optional<InfoFrame> const& info = stream.Info;
    FrameHeader const& infoStream = stream.InfoHeader;
    std::int64_t const audioFirst = stream.AudioFirst;
    FrameHeader const& header = *stream.First;
    plan.First = header;

    std::int64_t const startFrames = FramesOf(start, header);
    std::int64_t const endFrames = FramesOf(end, header);
    StreamWalk walk;
    switch (FindCutsFromBothEnds(walker, audioFirst, header.Length, startFrames, endFrames, plan.StartCut, plan.EndCut,
                                 tuning)) {
    case CutSearch::InputUnreadable:
        return FramePlanOutcome::InputUnreadable;
    case CutSearch::Unsure:
        if (FramePlanOutcome const outcome = CutByWholeWalk(walker, walk, audioFirst, startFrames, endFrames, plan);
            outcome != FramePlanOutcome::PlanMade)
            return outcome;
        break;
    case CutSearch::Found:
        if (!info)
            return FramePlanOutcome::PlanMade;
        // The info frame states the count and the seek table of what is kept: the frames between
        // the cuts are walked too. Where that walk lands exactly on the end cut, the whole walk
        // would meet the same frames; else the whole walk decides.
        walk.Before = startFrames;
        walk.After = endFrames;
        if (!WalkKeptFrames(walker, plan, layoutFound, walk.Walked))
            return FramePlanOutcome::InputUnreadable;
        if (walk.Walked.LastFrameEnd() == plan.EndCut) {
            plan.Frames = walk.Count();
            plan.KeptFrames = walk.Walked.Count();
            break;
        }
        if (FramePlanOutcome const outcome = CutByWholeWalk(walker, walk, audioFirst, startFrames, endFrames, plan);
            outcome != FramePlanOutcome::PlanMade)
            return outcome;
        break;
    }
    FrameHeader firstKept;
    if (!TallyKept(walker, walk, plan, firstKept))
        return FramePlanOutcome::InputUnreadable;
    if (!info)
        return FramePlanOutcome::PlanMade;
    // Frames of another stream than the info frame's last as long as their own samples at their own
    // rate, which its count of frames of its own shape cannot state, nor its delay and padding mean.
    if (!plan.KeptOneStream || !SameStream(firstKept, infoStream)) {
        plan.InfoLeftOut = !plan.KeptOneStream;
        plan.InfoFrame.clear();
        return FramePlanOutcome::PlanMade;
    }
    bool lastKept = false;
    if (!KeepsStreamEnd(walker, audioFirst, infoStream, endFrames, plan, lastKept)
        || !RewriteInfo(walker, walk, *info, infoStream, startFrames, lastKept, plan))
        return FramePlanOutcome::InputUnreadable;
    return FramePlanOutcome::PlanMade;
}

} // namespace

StreamStart FirstAudioFrame(FrameWalker& walker, std::int64_t audioBegin, std::string* infoBytes)
{
    StreamBytes& bytes = walker.Source();
    StreamStart stream;
    stream.AudioFirst = audioBegin;
    stream.First = walker.NextFrame(stream.AudioFirst);
    if (!stream.First)
        return stream;
    auto const length = static_cast<std::size_t>(stream.First->Length);
    unsigned char const* const first = bytes.At(stream.AudioFirst, length);
    if (first != nullptr)
        stream.Info = ReadInfoFrame(std::span(first, length), *stream.First);
    if (stream.Info) {
        stream.InfoHeader = *stream.First;
        stream.InfoAt = stream.AudioFirst;
        stream.InfoLength = stream.First->Length;
        if (infoBytes != nullptr)
            infoBytes->assign(reinterpret_cast<char const*>(first), length);
        stream.AudioFirst += stream.First->Length;
        stream.First = walker.NextFrame(stream.AudioFirst);
    }
    return stream;
}

bool WalkKeptFrames(FrameWalker& walker, FramePlan const& layout, LayoutFound const& layoutFound, WalkRecord& walk) noexcept
{
    PassingWalk passing(layout.StartCut, layout.EndCut, walker.End(), walker.FreeFormatKnown());
    if (layoutFound)
        layoutFound(layout, passing);
    // The frame at the start cut is one the walk from the first took: the rule takes the next
    // ones after it, as the whole walk does.
    return passing.Finish(walker, walk) || walk.Run(walker, layout.StartCut, layout.EndCut, WalkRecord::Start::AtFrame);
}

std::int64_t FramePosition(FrameWalker& walker, std::int64_t from, std::int64_t index, std::int64_t limit,
                           bool* oneStream) noexcept
{
    std::int64_t position = from;
    std::optional<FrameHeader> header;
    FrameHeader first;
    for (std::int64_t frame = 0;; ++frame) {
        // As the whole walk goes: each frame taken after the one before it.
        header = walker.NextFrame(position, header ? &*header : nullptr);
        if (!header || position >= limit)
            return -1;
        if (oneStream != nullptr) {
            if (frame == 0)
                first = *header;
            *oneStream = (frame == 0 || *oneStream) && SameStream(*header, first);
        }
        if (frame == index)
            return position;
        position += header->Length;
    }
}

CutSearch FindCutsFromBothEnds(FrameWalker& walker, std::int64_t audioFirst, std::int64_t frameLength,
                               std::int64_t startFrames, std::int64_t endFrames, std::int64_t& startCut,
                               std::int64_t& endCut, TrimTuning const& tuning, bool* oneStream) noexcept
{
    TailWalk tail(tuning);
    switch (FindEndCutFromEnd(walker, audioFirst, frameLength, endFrames, endCut, tail)) {
    case EndSearch::InputUnreadable:
        return CutSearch::InputUnreadable;
    case EndSearch::NotFound:
        return CutSearch::Unsure;
    case EndSearch::CutFound:
        break;
    }
    bool startOne = true;
    startCut = FramePosition(walker, audioFirst, startFrames, endCut, oneStream != nullptr ? &startOne : nullptr);
    if (walker.Source().Failed())
        return CutSearch::InputUnreadable;
    if (oneStream != nullptr) {
        std::optional<FrameHeader> const first = walker.HeaderAt(audioFirst);
        *oneStream = startOne && tail.OneStream() && first && SameStream(tail.FirstStream(), *first);
    }
    // The start walk met the end cut: too few frames, or an end cut the walk from the start does
    // not share.
    return startCut < 0 ? CutSearch::Unsure : CutSearch::Found;
}

bool AllOfStream(FrameWalker& walker, std::int64_t from, std::int64_t to, FrameHeader const& stream, bool& one) noexcept
{
    WalkRecord walk;
    bool const walked = walk.Run(walker, from, to);
    one = walked && walk.OneStream() && (walk.Count() == 0 || SameStream(walk.FirstStream(), stream));
    return walked;
}

FramePlanOutcome PlanExactTrim(platform::BlockFile& input, std::int64_t size, CutAmount start, CutAmount end,
                               FramePlan& plan, TrimTuning const& tuning, LayoutFound const& layoutFound,
                               std::stop_token stop) noexcept
{
    plan = FramePlan{};
    if (size < 0 || FindAudioTags(input, size, plan.Tags) != TagOutcome::TagsFound)
        return FramePlanOutcome::InputUnreadable;
    StreamBytes bytes(input, size, std::move(stop));
    FramePlanOutcome const outcome = PlanStream(bytes, start, end, plan, tuning, layoutFound);
    if (outcome == FramePlanOutcome::InputUnreadable)
        plan.Failure = bytes.Error();
    return outcome;
}
