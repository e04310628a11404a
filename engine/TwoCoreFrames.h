#pragma once

#include "engine/AudioTags.h"
#include "engine/FramePlan.h"
#include "engine/MpegFrames.h"
#include "engine/TrimTuning.h"
#include "engine/TrimmedCopy.h"

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

// What a trim by frames writes, in order: with KeepTags the input's leading tags, then the info
// frame, if any, the lead frames, the kept frames, and with KeepTags the trailing tags.
std::vector<OutputPiece> PiecesOf(FramePlan const& plan, std::int64_t inputSize, TagKeeping tags);

// The trim by frames of a large input on two cores: the plan, then its pieces written to the
// output, with the same outcomes, plan, output bytes and files left on disk, only sooner. Where the
// plan knows the output's layout before it walks the kept frames to count them for the info frame
// (LayoutFound), the output is written first, the info frame as it stood, the read-ahead on the
// other core walking the kept frames as it reads them (PassingWalk), and the info frame counted
// goes in last. Where the plan made differs from that layout, the output is written again as on
// one core. From CountInCopyMinimum bytes of input on, with a core to spare; else the plan, then
// WriteOutputPieces.
//
// The walks and the copy it calls know of no thread: the copy's read-ahead is the second one.
// Every failure ends as on one core, and an output is never named before it holds exactly the
// plan's pieces. A stop ends the walks at their next block and the copy between two pieces.
class TwoCoreFrames {
public:
    // Told on the calling thread, as the copy inside the plan starts, how many bytes its output
    // will hold; returns what that copy heeds and counts its bytes in.
    using CopyStarts = std::function<CopyWatch(std::int64_t outputBytes)>;

    TwoCoreFrames(OutputTarget output, TagKeeping tags, TrimTuning const& tuning, CopyStarts copyStarts = {});
    TwoCoreFrames(TwoCoreFrames const&) = delete;
    TwoCoreFrames& operator=(TwoCoreFrames const&) = delete;
    // A copy never named vanishes.
    ~TwoCoreFrames();

    // planner's contract, on input, open and of the identity scanned.
    FramePlanOutcome Plan(FramePlanner planner, platform::BlockFile& input, platform::FileIdentity const& scanned,
                          CutAmount start, CutAmount end, FramePlan& plan, std::stop_token stop = {}) noexcept;
    // Whether the output was copied inside the plan as plan lays it out (or that copy failed):
    // Write then only puts the counted info frame in and names it.
    bool Holds(FramePlan const& plan) const noexcept;
    // WriteOutputPieces' contract for the pieces of the plan that Plan made, to the output's name
    // given at construction; a copy it makes heeds and counts in watch, and so does the naming of
    // one that Holds. Closes input.
    CopyOutcome Write(platform::BlockFile& input, platform::FileIdentity const& scanned, FramePlan const& plan,
                      int& failure, CopyWatch const& watch = {}) noexcept;

private:
    enum class CopyState {
        None,     // no copy in the plan
        Complete, // TrimmedFile holds the layout's pieces, the info frame as it stood then
        Failed,   // a read or write failed: CopyFailure
    };

    void CopyLayout(platform::BlockFile& input, platform::FileIdentity const& scanned, FramePlan const& layout,
                    PassingWalk& kept) noexcept;

    OutputTarget Output;
    TagKeeping Tags;
    TrimTuning Tuning;
    CopyStarts Starts;
    FramePlan Layout;         // the plan as it stood when the copy was made
    bool Copying = false;     // TrimmedFile is open, made in the plan
    CopyState Copy = CopyState::None;
    int CopyFailure = 0;
};
