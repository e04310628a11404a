#pragma once

#include "engine/AudioTags.h"
#include "engine/TrimJob.h"

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

// Which stretch of a trim's sound a preview plays.
enum class PreviewPart { StartThenEnd, AroundStart, AroundEnd };

struct PreviewSound {
    std::int32_t SampleRate = 0, Channels = 0;
    std::vector<std::int16_t> Samples; // interleaved
    std::vector<std::int64_t> Joins;   // sample-per-channel indexes in Samples where a cut (or the head/tail join) lies
};

enum class PreviewOutcome { PreviewMade, InvalidStartCount, InvalidEndCount, NoFrames, TooFewFrames, InputUnreadable };

// The sound GO's trim of fileName would write, as players play it: plans the trim exactly as
// RunTrimJob does for count/startText/endText/tags (same planners, same pieces), reads only the
// bytes of the part asked from the input, decodes them with libmpg123 honouring the written LAME
// tag's delay and padding as ffmpeg and mpg123 do. StartThenEnd: the output's first `seconds`,
// then its last `seconds`. AroundStart: `seconds` of the input just before the start cut, then
// the output's first `seconds`; AroundEnd: the output's last `seconds`, then `seconds` of the
// input after the end cut.
PreviewOutcome MakeCutPreview(std::string const& fileName, Counting count, std::string const& startText,
                              std::string const& endText, TagKeeping tags, PreviewPart part, double seconds,
                              PreviewSound& sound, int& failure, std::stop_token stop = {}) noexcept;
