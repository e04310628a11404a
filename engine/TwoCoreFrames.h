#pragma once

#include "engine/AudioTags.h"
#include "engine/ExactPlan.h"
#include "engine/MpegFrames.h"
#include "engine/TrimTuning.h"
#include "engine/TrimmedCopy.h"

#include <cstdint>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

// The walk from an anchor to the end of the audio, which an end cut is counted back in. A long
// one is shared: a second thread walks the far half from an anchor of its own while this one
// walks up to that anchor, and the two walks join where this one meets it exactly. Where it does
// not (the far anchor lay on chance headers), or the second thread could not run or read, this
// thread walks on alone, so the outcome is always that of one walk.
class TailWalk {
public:
    explicit TailWalk(TrimTuning const& tuning) : Tuning(tuning) {}

    // Walks from anchor to the end of walker's audio; false when a read failed.
    bool Run(FrameWalker& walker, std::int64_t anchor) noexcept;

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

// PlanExactTrim or PlanGaplessTrim; both take the same arguments.
using FramePlanner = ExactPlanOutcome (*)(platform::BlockFile& input, std::int64_t size, CutAmount start, CutAmount end,
                                          ExactPlan& plan, TrimTuning const& tuning, LayoutFound const& layoutFound) noexcept;

// What a trim by frames writes, in order: with KeepTags the input's leading tags, then the info
// frame, if any, the lead frames, the kept frames, and with KeepTags the trailing tags.
std::vector<OutputPiece> PiecesOf(ExactPlan const& plan, std::int64_t inputSize, TagKeeping tags);

// The trim by frames of a large input on two cores: the plan, then its pieces written to the
// output, with the same outcomes, plan, output bytes and files left on disk, only sooner. Where the
// plan knows the output's layout before it walks the kept frames to count them for the info frame
// (LayoutFound), a second thread writes the output meanwhile, on its own core until the count is
// over, then reading ahead on the other, and the info frame goes in last. Where the plan made
// differs from that layout, the copy goes and the output is written as on one core. From
// CopyBesideCountMinimum bytes of input on, with a core to spare; else, or when no second thread
// can be had, the plan then WriteOutputPieces.
//
// Everything here that runs on two threads is in TwoCoreFrames.cpp; the walks and the copy it calls
// know of no thread. A failed read or write on the second thread ends as on one, and an output is
// never named before it holds exactly the plan's pieces.
class TwoCoreFrames {
public:
    TwoCoreFrames(std::string outputName, TagKeeping tags, TrimTuning const& tuning);
    TwoCoreFrames(TwoCoreFrames const&) = delete;
    TwoCoreFrames& operator=(TwoCoreFrames const&) = delete;
    // Stops the second thread and waits for it; a copy never named vanishes.
    ~TwoCoreFrames();

    // planner's contract, on input, open and of the identity scanned.
    ExactPlanOutcome Plan(FramePlanner planner, platform::BlockFile& input, platform::FileIdentity const& scanned,
                          CutAmount start, CutAmount end, ExactPlan& plan) noexcept;
    // WriteOutputPieces' contract for the pieces of the plan that Plan made, to the output's name
    // given at construction. Closes input.
    CopyOutcome Write(platform::BlockFile& input, platform::FileIdentity const& scanned, ExactPlan const& plan,
                      int& failure) noexcept;

private:
    enum class CopyState {
        None,     // no copy beside the count, or a stop
        Complete, // TrimmedFile holds the layout's pieces, the info frame as it stood then
        Failed,   // a read or write failed: CopyFailure
    };

    void StartCopy(platform::BlockFile& input, platform::FileIdentity const& scanned, ExactPlan const& layout) noexcept;
    void CopyPieces(std::stop_token const& stop) noexcept;

    std::string OutputName;
    TagKeeping Tags;
    TrimTuning Tuning;
    ExactPlan Layout;                        // the plan as it stood when the copy began
    std::vector<OutputPiece> Pieces;         // Layout's, which the second thread writes
    platform::BlockFile SecondInput;         // the second thread's own handle of the input
    std::vector<unsigned char> SecondBlock;  // its buffer
    bool Copying = false;                    // TrimmedFile is open for the copy beside the count
    // Requested when the count is over: the copy may then take the other core to read ahead.
    std::stop_source CountOver;

    // Set by the second thread, read once it is joined.
    CopyState Copy = CopyState::None;
    int CopyFailure = 0;

    std::jthread Second; // last, so that it is stopped and joined before the rest goes
};
