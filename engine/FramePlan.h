#pragma once

#include "engine/AudioTags.h"
#include "engine/CutAmount.h"
#include "engine/InfoFrame.h"
#include "engine/MpegFrames.h"
#include "engine/TrimTuning.h"
#include "platform/BlockFile.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

// What a trim by frames keeps of an input, as found by a FramePlanner: PlanExactTrim (--exact), or
// PlanGaplessTrim (--gapless), which fills the fields marked gapless only.
struct FramePlan {
    AudioTags Tags;
    std::int64_t StartCut = 0;  // the first byte of the first audio frame kept
    std::int64_t EndCut = 0;    // the first byte past the last audio frame kept
    std::string InfoFrame;      // the input's info frame rewritten for what is kept; empty without one, or
                                // where the kept frames are not all of its stream
    std::string LeadFrames;     // frames made here, between the info frame and StartCut (gapless only)
    bool NoReservoir = false;   // a gapless plan of a Layer I or II stream, made as the exact plan
    bool FreeFormat = false;    // a gapless plan of a free-format stream, made as the exact plan
    bool JoinedStreams = false; // a gapless plan of a stream whose frames change stream, made as the exact plan
    std::int64_t UncleanMilliseconds = 0; // of a gapless start that may not decode cleanly
    std::int64_t Frames = -1;   // the stream's audio frames, when they were counted (always with TooFewFrames)
    std::int64_t KeptFrames = -1; // the output's audio frames (lead frames too), when the stream's were counted
    // How long the input's kept audio frames play, each its own samples at its own rate, in ticks
    // (TicksPerSecond), and whether they are all of one stream (SameStream): with KeptFrames, in
    // an exact plan.
    std::int64_t KeptTicks = -1;
    bool KeptOneStream = true;
    // With the info frame: the samples per channel that players play of the output as that frame
    // states them (its count of frames less its delay and padding), at PlayedRate; else -1.
    std::int64_t PlayedSamples = -1;
    std::int32_t PlayedRate = 0;
    // The input's info frame is left out: the kept frames are of more than one stream, which no
    // info frame's one frame count and one frame shape describe, and so its delay and padding are lost.
    bool InfoLeftOut = false;
    FrameHeader First;          // the first audio frame's header, once one was found: its rate and samples
    int Failure = 0;            // with InputUnreadable, the error of the read that failed, when known
};

enum class FramePlanOutcome {
    PlanMade,        // plan holds the cuts; at least one audio frame is kept
    InputUnreadable, // a read failed, or the input changed while it was read
    NoFrames,        // no MPEG audio frame stream (nor more than an info frame) between the tags
    TooFewFrames,    // the stream holds no more audio frames than the two amounts cut; plan.Frames says how many
};

// Told by a plan that counts the kept frames for an info frame, once it knows the output's layout
// and before that count: the cuts, the lead frames, and the info frame at its final length but
// with the fields it had in the input, or blank. Whoever writes the output meanwhile may pass the
// kept bytes, in order, to kept, and the plan then walks only what kept could not. The plan made
// keeps that layout unless the count finds the cuts were wrong; then it is a plan of the whole walk.
using LayoutFound = std::function<void(FramePlan const& layout, PassingWalk& kept)>;

// The audio frames of a stream as one walk from the first meets them, known in three parts: Before
// frames counted up to the first walked, those of Walked, and After frames counted past them. A
// walk of the whole stream is Walked alone.
struct StreamWalk {
    std::int64_t Before = 0;
    WalkRecord Walked;
    std::int64_t After = 0;

    std::int64_t Count() const noexcept { return Before + Walked.Count() + After; }
    // The position of frame index, one of Walked's; -1 when a read failed.
    std::int64_t PositionOf(FrameWalker& walker, std::int64_t index) const noexcept
    {
        return Walked.PositionOf(walker, index - Before);
    }
};

enum class CutSearch { Found, Unsure, InputUnreadable };

// The cuts of the frames from the start-th up to before the endFrames-th from the end, found
// without walking the whole stream: the end cut from the end of the audio (sharing a long walk
// between threads, tuning.SplitWalkMinimum), the start cut walking forward from audioFirst,
// short of the end cut. Found, with the cuts in startCut and endCut, only where a walk of the
// whole stream would find them too; Unsure where that walk must decide (too few frames, bytes
// that are no frame near the end). frameLength: the first audio frame's. With oneStream, once
// Found, whether every frame these walks met (those from the first up to the start cut, and those
// from somewhat before the end cut to the end) is of the first one's stream (SameStream).
CutSearch FindCutsFromBothEnds(FrameWalker& walker, std::int64_t audioFirst, std::int64_t frameLength,
                               std::int64_t startFrames, std::int64_t endFrames, std::int64_t& startCut,
                               std::int64_t& endCut, TrimTuning const& tuning, bool* oneStream = nullptr) noexcept;

// The start of a stream's audio as both plans find it: the input's info frame, where the first
// frame is one, and the first audio frame, after it.
struct StreamStart {
    std::optional<FrameHeader> First; // the first audio frame's header; none without one
    std::int64_t AudioFirst = 0;      // where it begins
    std::optional<InfoFrame> Info;    // the input's info frame
    FrameHeader InfoHeader;           // with Info, its header
    std::int64_t InfoAt = 0;          // where it begins: at audioBegin, or past bytes that are no frame
    std::int32_t InfoLength = 0;      // its own header's length; bytes after it that are no frame are not its
};

// The first frame walker accepts from audioBegin on and, where that one is an info frame, the
// first after it; with infoBytes, the info frame's bytes are copied there as the walk meets them.
// Where a read failed (walker.Source().Failed()), what it found tells nothing.
StreamStart FirstAudioFrame(FrameWalker& walker, std::int64_t audioBegin, std::string* infoBytes = nullptr);

// The frames from layout.StartCut up to layout.EndCut walked into walk, as WalkRecord::Run walks
// them, after layoutFound (when set) was told of the layout and passed them what it could. False
// when a read failed.
bool WalkKeptFrames(FrameWalker& walker, FramePlan const& layout, LayoutFound const& layoutFound, WalkRecord& walk) noexcept;

// The position of the index-th frame walking forward from the frame at or after from; -1 when the
// walk reaches limit first or runs out of frames (or a read failed: walker.Source().Failed()).
// With oneStream, whether every frame walked is of the first one's stream (SameStream).
std::int64_t FramePosition(FrameWalker& walker, std::int64_t from, std::int64_t index, std::int64_t limit,
                           bool* oneStream = nullptr) noexcept;

// Whether every frame from the one at or after from up to before to, as WalkRecord::Run walks
// them, is of stream's stream (SameStream), into one. False when a read failed.
bool AllOfStream(FrameWalker& walker, std::int64_t from, std::int64_t to, FrameHeader const& stream, bool& one) noexcept;

// Finds what to keep of the open input, of the given size (-1, a size that could not be read, is
// InputUnreadable): its audio frames from the start-th up to before the end-th from the end (times
// turned into frames of the stream's first audio frame), and the info frame rewritten for them,
// where they are all of its stream (a stream joined from two goes on across the join); else the
// info frame is left out, with InfoLeftOut where the kept frames are of more than one stream.
// Walks frames forward from the start and finds the end cut from the end of the audio, sharing a
// long walk between threads (tuning.SplitWalkMinimum) with the outcome of one. The whole stream
// is walked in one only to count frames when there are too few, or when the walk from the end
// meets bytes that are no frame. An info frame's counts need every frame: the frames between the
// cuts are walked last, and layoutFound (when set) hears of the output before that walk. Reads
// only; the input stays open. A stop requested through stop ends every walk at its next block, as
// InputUnreadable with ECANCELED.
FramePlanOutcome PlanExactTrim(platform::BlockFile& input, std::int64_t size, CutAmount start, CutAmount end,
                               FramePlan& plan, TrimTuning const& tuning = {}, LayoutFound const& layoutFound = {},
                               std::stop_token stop = {}) noexcept;

// How a trim by frames finds what to keep: PlanExactTrim, or PlanGaplessTrim (GaplessPlan.h); both
// take these arguments, with the contract PlanExactTrim states.
using FramePlanner = FramePlanOutcome (*)(platform::BlockFile& input, std::int64_t size, CutAmount start, CutAmount end,
                                          FramePlan& plan, TrimTuning const& tuning, LayoutFound const& layoutFound,
                                          std::stop_token stop) noexcept;
