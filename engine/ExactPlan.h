#pragma once

#include "engine/AudioTags.h"
#include "engine/CutAmount.h"
#include "engine/MpegFrames.h"
#include "engine/TrimTuning.h"
#include "platform/BlockFile.h"

#include <cstdint>
#include <stop_token>
#include <string>

// What the exact trim keeps of an input, as found by PlanExactTrim.
struct ExactPlan {
    AudioTags Tags;
    std::int64_t StartCut = 0;  // the first byte of the first audio frame kept
    std::int64_t EndCut = 0;    // the first byte past the last audio frame kept
    std::string InfoFrame;      // the input's info frame rewritten for what is kept; empty without one
    std::int64_t Frames = -1;   // the stream's audio frames, when they were counted (always with TooFewFrames)
    std::int64_t KeptFrames = -1; // the audio frames kept, when the stream's frames were counted
    FrameHeader First;          // the first audio frame's header, once one was found: its rate and samples
    int Failure = 0;            // with InputUnreadable, the error of the read that failed, when known
};

enum class ExactPlanOutcome {
    PlanMade,        // plan holds the cuts; at least one audio frame is kept
    InputUnreadable, // a read failed, or the input changed while it was read
    NoFrames,        // no MPEG audio frame stream (nor more than an info frame) between the tags
    TooFewFrames,    // the stream holds no more audio frames than the two amounts cut; plan.Frames says how many
};

// Finds what to keep of the open input, of the given size (-1, a size that could not be read, is
// InputUnreadable): its audio frames from the start-th up to before the end-th from the end (times
// turned into frames of the stream's first audio frame), and the info frame rewritten for them.
// Walks frames forward from the start and finds the end cut from the end of the audio, sharing a
// long walk between two threads (tuning.SplitWalkMinimum) with the outcome of one. The whole stream
// is walked only when an info frame needs its counts, to count frames when there are too few, or
// when the walk from the end meets bytes that are no frame. Reads only; the input stays open. A stop
// requested through stop ends every walk at its next block, as InputUnreadable with ECANCELED.
ExactPlanOutcome PlanExactTrim(platform::BlockFile& input, std::int64_t size, CutAmount start, CutAmount end,
                               ExactPlan& plan, TrimTuning const& tuning = {}, std::stop_token stop = {}) noexcept;
