#include "engine/TrimPieces.h"

#include "engine/GaplessPlan.h"

CountParser ParserOf(Counting count) noexcept
{
    return count == Counting::Markers ? ParseFrameAmount : ParseCutAmount;
}

FramePlanner PlannerOf(Counting count) noexcept
{
    switch (count) {
    case Counting::Frames:
        return PlanExactTrim;
    case Counting::Heard:
        return PlanGaplessTrim;
    case Counting::Markers:
        break; // no frames to plan: its trim finds markers
    }
    return PlanExactTrim; // not reached: only the ways by frames are planned
}

std::vector<OutputPiece> MarkerPieces(CutPoints const& cuts, TagKeeping tags)
{
    OutputPiece const kept{ cuts.StartCut, cuts.EndCut - cuts.StartCut, {} };
    if (tags == TagKeeping::DropTags)
        return { kept };
    AudioTags const& counted = cuts.Counted;
    return { { 0, counted.AudioBegin, {} }, kept, { counted.AudioEnd, cuts.Input.Size - counted.AudioEnd, {} } };
}
