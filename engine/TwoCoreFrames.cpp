#include "engine/TwoCoreFrames.h"

#include "platform/OutputFile.h"
#include "platform/RangeCopy.h"

#include <exception>
#include <span>
#include <utility>

std::vector<OutputPiece> PiecesOf(FramePlan const& plan, std::int64_t inputSize, TagKeeping tags)
{
    bool const keep = tags == TagKeeping::KeepTags;
    std::vector<OutputPiece> pieces;
    if (keep && plan.Tags.AudioBegin > 0)
        pieces.push_back({ 0, plan.Tags.AudioBegin, {} });
    if (!plan.InfoFrame.empty())
        pieces.push_back({ 0, 0, plan.InfoFrame });
    if (!plan.LeadFrames.empty())
        pieces.push_back({ 0, 0, plan.LeadFrames });
    pieces.push_back({ plan.StartCut, plan.EndCut - plan.StartCut, {} });
    if (keep && plan.Tags.AudioEnd < inputSize)
        pieces.push_back({ plan.Tags.AudioEnd, inputSize - plan.Tags.AudioEnd, {} });
    return pieces;
}

namespace {

// Whether the plan made writes what the copy made in the plan wrote, the info frame's fields aside.
bool SameLayout(FramePlan const& layout, FramePlan const& plan) noexcept
{
    return layout.StartCut == plan.StartCut && layout.EndCut == plan.EndCut
        && layout.InfoFrame.size() == plan.InfoFrame.size() && layout.LeadFrames == plan.LeadFrames
        && layout.Tags.AudioBegin == plan.Tags.AudioBegin && layout.Tags.AudioEnd == plan.Tags.AudioEnd;
}

} // namespace

TwoCoreFrames::TwoCoreFrames(OutputTarget output, TagKeeping tags, TrimTuning const& tuning, CopyStarts copyStarts)
    : Output(std::move(output)), Tags(tags), Tuning(tuning), Starts(std::move(copyStarts))
{
}

TwoCoreFrames::~TwoCoreFrames()
{
    if (Copying)
        platform::DiscardNewFile(TrimmedFile);
}

FramePlanOutcome TwoCoreFrames::Plan(FramePlanner planner, platform::BlockFile& input, platform::FileIdentity const& scanned,
                                     CutAmount start, CutAmount end, FramePlan& plan, std::stop_token stop) noexcept
{
    if (scanned.Size < Tuning.CountInCopyMinimum || !Tuning.HasSpareCore())
        return planner(input, scanned.Size, start, end, plan, Tuning, {}, std::move(stop));
    auto const copy = [&](FramePlan const& layout, PassingWalk& kept) { CopyLayout(input, scanned, layout, kept); };
    return planner(input, scanned.Size, start, end, plan, Tuning, copy, std::move(stop));
}

// Called by the plan: makes the output where Write would make it (where it cannot be, Write says
// why) and writes the layout's pieces, the kept frames shown to kept on their way.
void TwoCoreFrames::CopyLayout(platform::BlockFile& input, platform::FileIdentity const& scanned, FramePlan const& layout,
                               PassingWalk& kept) noexcept
{
    if (Copying)
        return;
    Copying = BeginOutput(Output, scanned);
    platform::TakeIoError();
    if (!Copying)
        return;
    std::vector<OutputPiece> pieces;
    CopyWatch watch;
    try {
        Layout = layout;
        pieces = PiecesOf(Layout, scanned.Size, Tags);
        if (Starts)
            watch = Starts(OutputLength(pieces));
    } catch (std::exception const&) {
        // No copy in the plan: Write makes it.
        Copying = false;
        platform::DiscardNewFile(TrimmedFile);
        platform::TakeIoError();
        return;
    }
    // The kept frames alone go to the walk: the tags' bytes pass by too.
    platform::ByteWatch const seen = [&kept, this](std::int64_t offset, std::span<unsigned char const> bytes) {
        if (offset >= Layout.StartCut && offset < Layout.EndCut)
            kept.Take(offset, bytes);
    };
    watch.Seen = &seen;
    if (!WritePieces(input, pieces, Tuning, watch)) {
        Copy = CopyState::Failed;
        CopyFailure = platform::TakeIoError();
        return;
    }
    Copy = CopyState::Complete;
}

bool TwoCoreFrames::Holds(FramePlan const& plan) const noexcept
{
    return Copying && SameLayout(Layout, plan);
}

CopyOutcome TwoCoreFrames::Write(platform::BlockFile& input, platform::FileIdentity const& scanned, FramePlan const& plan,
                                 int& failure, CopyWatch const& watch) noexcept
{
    bool const same = Holds(plan);
    bool const copying = std::exchange(Copying, false);
    if (same && Copy == CopyState::Complete) {
        // The info frame, counted now, over the one the copy wrote.
        std::int64_t const infoAt = Tags == TagKeeping::KeepTags ? plan.Tags.AudioBegin : 0;
        platform::SeekTo(TrimmedFile.File, infoAt);
        platform::WriteBlock(TrimmedFile.File, plan.InfoFrame.data(), plan.InfoFrame.size());
        if (platform::IoErrorPending() || StopSeen(watch.Stop))
            return GiveUpCopy(input, failure);
        return NameTrimmedFile(input, scanned, Output, failure);
    }
    if (same && Copy == CopyState::Failed) {
        platform::RecordIoError(CopyFailure);
        return GiveUpCopy(input, failure);
    }
    // No copy of this plan: the one-core write does it all, and says what stands in its way.
    if (copying)
        platform::DiscardNewFile(TrimmedFile);
    platform::TakeIoError();
    std::vector<OutputPiece> const pieces = PiecesOf(plan, scanned.Size, Tags);
    return WriteOutputPieces(input, scanned, Output, pieces, failure, Tuning, watch);
}
