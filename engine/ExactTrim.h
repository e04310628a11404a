#pragma once

#include "engine/AudioTags.h"
#include "engine/CutAmount.h"
#include "engine/TrimJobWindow.h"
#include "engine/TrimTuning.h"
#include "platform/BlockFile.h"

#include <cstdint>
#include <string>

namespace warning_text {
inline constexpr char const NoFramesFound[] = "No MPEG audio frames found in the file.";
// "The stream holds only N frames."
std::string FramesInStream(std::int64_t frames);
} // namespace warning_text

// What the exact trim keeps of an input, as found by PlanExactTrim.
struct ExactPlan {
    AudioTags Tags;
    std::int64_t StartCut = 0;  // the first byte of the first audio frame kept
    std::int64_t EndCut = 0;    // the first byte past the last audio frame kept
    std::string InfoFrame;      // the input's info frame rewritten for what is kept; empty without one
    std::int64_t Frames = -1;   // the stream's audio frames, when they were counted (always with TooFewFrames)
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
// when the walk from the end meets bytes that are no frame. Reads only; the input stays open.
ExactPlanOutcome PlanExactTrim(platform::BlockFile& input, std::int64_t size, CutAmount start, CutAmount end,
                               ExactPlan& plan, TrimTuning const& tuning = {}) noexcept;

// The job of palquin-trim --exact, in the shape of RunTrimJob and with its status texts: real
// frames (or times) instead of markers, with no smallest size. Writes "<name> (trimmed).<ext>":
// with KeepTags the input's leading tags, then the rewritten info frame, if any, the kept frames,
// and with KeepTags the trailing tags. Too few frames, or none at all, end as "too many frames"
// with a warning that says which. The output is written and named as WriteOutputPieces does, only
// while the input is still the file planned from. Returns the error behind a final "read error
// (sharing? moved?)" or "write error" when the system gave one, else 0.
int RunExactTrimJob(TrimJobWindow& window, std::string const& sourceFileName, std::string& trimmedFileName,
                    TagKeeping tags, TrimTuning const& tuning = {});
