#include "engine/ExactPlan.h"

#include "engine/InfoFrame.h"
#include "engine/MpegFrames.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <span>
#include <thread>
#include <vector>

namespace {

std::int64_t FramesOf(CutAmount amount, FrameHeader const& header) noexcept
{
    if (amount.Nanoseconds)
        return FramesBeforeTime(*amount.Nanoseconds, header.Samples, header.SampleRate, amount.FinerDecimals);
    return amount.Frames;
}

// The plain way, and the one that decides when the quick one is unsure: a walk of every audio frame.
ExactPlanOutcome CutByWholeWalk(FrameWalker& walker, WalkRecord& walk, std::int64_t audioFirst, std::int64_t startFrames,
                                std::int64_t endFrames, ExactPlan& plan) noexcept
{
    if (!walk.Run(walker, audioFirst))
        return ExactPlanOutcome::InputUnreadable;
    plan.Frames = walk.Count();
    if (startFrames + endFrames >= walk.Count())
        return ExactPlanOutcome::TooFewFrames;
    plan.KeptFrames = walk.Count() - startFrames - endFrames;
    plan.StartCut = walk.PositionOf(walker, startFrames);
    plan.EndCut = endFrames == 0 ? walk.LastFrameEnd() : walk.PositionOf(walker, walk.Count() - endFrames);
    if (plan.StartCut < 0 || plan.EndCut < 0)
        return ExactPlanOutcome::InputUnreadable;
    return ExactPlanOutcome::PlanMade;
}

// Runs far on a second thread while near runs on the calling thread, telling near whether far
// runs beside it, and returns once both are over; where no second thread can be had, far does not
// run.
void RunBeside(std::function<void()> const& far, std::function<void(bool farRuns)> const& near) noexcept
{
    std::jthread second;
    try {
        second = std::jthread([&far] { far(); });
    } catch (std::exception const&) {
        // No second thread: near does all of it.
    }
    near(second.joinable());
}

// The walk from an anchor to the end of the audio, which the end cut is counted back in. A long
// one is shared: a second thread walks the far half from an anchor of its own while this one
// walks up to that anchor, and the two walks join where this one meets it exactly. Where it does
// not (the far anchor lay on chance headers), or the second thread could not run or read, this
// thread walks on alone, so the outcome is always that of one walk.
class TailWalk {
public:
    explicit TailWalk(TrimTuning const& tuning) : Tuning(tuning) {}

    bool Run(FrameWalker& walker, std::int64_t anchor) noexcept
    {
        Joined = false;
        std::int64_t const length = walker.End() - anchor;
        bool const split = length >= Tuning.SplitWalkMinimum && Tuning.HasSpareCore();
        std::int64_t const farAnchor = split ? walker.Anchor(anchor + length / 2).value_or(-1) : -1;
        if (walker.Source().Failed())
            return false;
        bool farWalked = false;
        bool nearWalked = false;
        bool shared = false;
        auto const walkNear = [&](bool farRuns) {
            shared = farRuns;
            nearWalked = Near.Run(walker, anchor, farRuns ? farAnchor : walker.End());
        };
        if (farAnchor >= 0) {
            auto const walkFar = [&walker, &farWalked, this, farAnchor] {
                StreamBytes bytes(walker.Source().File(), walker.Source().Size(), walker.Source().Stop());
                FrameWalker far(bytes, walker.End());
                farWalked = Far.Run(far, farAnchor);
            };
            RunBeside(walkFar, walkNear);
        } else {
            walkNear(false);
        }
        if (!shared || !nearWalked)
            return nearWalked;
        Joined = farWalked && Near.Unbroken();
        return Joined || Near.Run(walker, anchor);
    }

    std::int64_t Count() const noexcept { return Near.Count() + (Joined ? Far.Count() : 0); }
    std::int64_t FirstPosition() const noexcept { return Near.FirstPosition(); }
    std::int64_t LastFrameEnd() const noexcept { return Joined ? Far.LastFrameEnd() : Near.LastFrameEnd(); }
    bool Unbroken() const noexcept { return Near.Unbroken() && (!Joined || Far.Unbroken()); }
    std::int64_t PositionOf(FrameWalker& walker, std::int64_t index) const noexcept
    {
        return index < Near.Count() ? Near.PositionOf(walker, index) : Far.PositionOf(walker, index - Near.Count());
    }

private:
    TrimTuning const& Tuning;
    WalkRecord Near;
    WalkRecord Far;
    bool Joined = false;
};

enum class EndSearch { CutFound, NotFound, InputUnreadable };

// The end cut, found without walking the whole stream: from an anchor far enough before the end
// of the audio for endFrames frames at the length met so far, the walk to the end counts the
// frames, and an earlier anchor is tried whenever they are too few. NotFound, for the whole walk
// to decide, when that walk is broken by bytes that are no frame (damage, or an anchor on a chain
// of chance headers that runs beside the real frames and so never ends where the audio does), or
// once the walk from the first audio frame itself has too few.
EndSearch FindEndCutFromEnd(FrameWalker& walker, std::int64_t audioFirst, std::int64_t frameLength,
                            std::int64_t endFrames, std::int64_t& endCut, TrimTuning const& tuning) noexcept
{
    // The cut lies a few frames past the anchor, in case the anchor's first frames were chance
    // headers that ran into the real ones.
    std::int64_t const wanted = std::max<std::int64_t>(endFrames, 1) + AnchorFrames;
    // A quarter more than the frames' length, and a few of the longest frames for the anchor to be found.
    auto const reach = [&](std::int64_t length) { return wanted * length * 5 / 4 + 4 * LongestFrame; };
    std::int64_t span = reach(frameLength);
    TailWalk walk(tuning);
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

// The start-th audio frame walking forward from the first, as the whole walk goes; -1 when the
// walk reaches limit first.
std::int64_t FindStartCut(FrameWalker& walker, std::int64_t audioFirst, std::int64_t startFrames, std::int64_t limit) noexcept
{
    std::int64_t position = audioFirst;
    std::optional<FrameHeader> header;
    for (std::int64_t frame = 0;; ++frame) {
        header = walker.NextFrame(position, header ? &*header : nullptr);
        if (!header || position >= limit)
            return -1;
        if (frame == startFrames)
            return position;
        position += header->Length;
    }
}

// The info frame of plan rewritten for the frames kept, whose places the whole walk knows.
bool RewriteInfo(FrameWalker& walker, WalkRecord const& walk, InfoFrame const& info, std::int64_t startFrames, std::int64_t endFrames, ExactPlan& plan) noexcept
{
    std::int64_t const infoLength = static_cast<std::int64_t>(plan.InfoFrame.size());
    std::int64_t const keptBytes = infoLength + plan.EndCut - plan.StartCut;
    KeptFrames kept;
    kept.Frames = static_cast<std::uint32_t>(walk.Count() - startFrames - endFrames);
    // The byte count has 32 bits: a longer stream states the largest it can.
    kept.Bytes = static_cast<std::uint32_t>(std::min<std::int64_t>(keptBytes, 0xFFFFFFFF));
    kept.FirstKept = startFrames == 0;
    kept.LastKept = endFrames == 0;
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
    RewriteInfoFrame(std::span(bytes, plan.InfoFrame.size()), info, kept, offsets);
    return true;
}

ExactPlanOutcome PlanStream(StreamBytes& bytes, CutAmount start, CutAmount end, ExactPlan& plan,
                            TrimTuning const& tuning) noexcept
{
    FrameWalker walker(bytes, plan.Tags.AudioEnd);
    std::int64_t audioFirst = plan.Tags.AudioBegin;
    std::optional<FrameHeader> header = walker.NextFrame(audioFirst);
    std::optional<InfoFrame> info;
    if (header) {
        unsigned char const* const first = bytes.At(audioFirst, static_cast<std::size_t>(header->Length));
        if (first != nullptr)
            info = ReadInfoFrame(std::span(first, static_cast<std::size_t>(header->Length)), *header);
        if (info) {
            plan.InfoFrame.assign(reinterpret_cast<char const*>(first), static_cast<std::size_t>(header->Length));
            audioFirst += header->Length;
            header = walker.NextFrame(audioFirst);
        }
    }
    if (bytes.Failed())
        return ExactPlanOutcome::InputUnreadable;
    if (!header)
        return ExactPlanOutcome::NoFrames;
    plan.First = *header;

    std::int64_t const startFrames = FramesOf(start, *header);
    std::int64_t const endFrames = FramesOf(end, *header);
    WalkRecord walk;
    if (info) {
        // The info frame states the count and the seek table of what is kept: every frame is walked.
        ExactPlanOutcome const outcome = CutByWholeWalk(walker, walk, audioFirst, startFrames, endFrames, plan);
        if (outcome != ExactPlanOutcome::PlanMade)
            return outcome;
        if (!RewriteInfo(walker, walk, *info, startFrames, endFrames, plan))
            return ExactPlanOutcome::InputUnreadable;
        return ExactPlanOutcome::PlanMade;
    }
    switch (FindEndCutFromEnd(walker, audioFirst, header->Length, endFrames, plan.EndCut, tuning)) {
    case EndSearch::InputUnreadable:
        return ExactPlanOutcome::InputUnreadable;
    case EndSearch::NotFound:
        return CutByWholeWalk(walker, walk, audioFirst, startFrames, endFrames, plan);
    case EndSearch::CutFound:
        break;
    }
    plan.StartCut = FindStartCut(walker, audioFirst, startFrames, plan.EndCut);
    if (bytes.Failed())
        return ExactPlanOutcome::InputUnreadable;
    // The start walk met the end cut: too few frames, or an end cut the walk from the start does
    // not share. The whole walk tells which, and counts the frames for the warning.
    if (plan.StartCut < 0)
        return CutByWholeWalk(walker, walk, audioFirst, startFrames, endFrames, plan);
    return ExactPlanOutcome::PlanMade;
}

} // namespace

ExactPlanOutcome PlanExactTrim(platform::BlockFile& input, std::int64_t size, CutAmount start, CutAmount end,
                               ExactPlan& plan, TrimTuning const& tuning, std::stop_token stop) noexcept
{
    plan = ExactPlan{};
    if (size < 0 || FindAudioTags(input, size, plan.Tags) != TagOutcome::TagsFound)
        return ExactPlanOutcome::InputUnreadable;
    StreamBytes bytes(input, size, std::move(stop));
    ExactPlanOutcome const outcome = PlanStream(bytes, start, end, plan, tuning);
    if (outcome == ExactPlanOutcome::InputUnreadable)
        plan.Failure = bytes.Error();
    return outcome;
}
