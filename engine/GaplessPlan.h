#pragma once

#include "engine/CutAmount.h"
#include "engine/FramePlan.h"
#include "engine/MpegFrames.h"
#include "engine/TrimTuning.h"
#include "platform/BlockFile.h"

#include <cstdint>
#include <span>
#include <stop_token>

// The samples a decoder's output lags behind the stream's frames: the synthesis filter's 512 and
// the half granule the overlap holds back (528), plus one. Decoders skip the encoder delay and this
// many at the start, and stop this many past the end padding.
inline constexpr std::int32_t DecoderDelay = 529;

// Frames of one Layer III stream as the bit reservoir sees them.
struct ReservoirFrame {
    std::int64_t Position = 0;      // the frame's header in the input
    std::int32_t MainDataBegin = 0; // its audio data begins this many bytes back in that of the frames before
    std::int32_t MainDataBytes = 0; // its own bytes of audio data, at the frame's end
};

// How a gapless cut starts.
struct GaplessStart {
    std::int64_t FirstFrame = 0;     // the input's first kept audio frame, counted from 0
    std::int32_t SilentFrames = 0;   // frames made to decode to silence, before FirstFrame
    // With one silent frame before a frame that is not the stream's first: the audio data bytes it
    // carries, those just before FirstFrame's in the audio data of the frames before it.
    std::int32_t CarriedBytes = 0;
    std::int64_t Delay = 0;          // the encoder delay to declare: output samples decoders skip, less DecoderDelay
    std::int64_t UncleanSamples = 0; // from the first asked sample, how many may not decode as in the input
};

// The shape of the frames a plan is made for.
struct GaplessShape {
    std::int32_t Samples = 1152;      // per frame and channel
    std::int32_t GranulesPerFrame = 2; // 2 in MPEG-1, 1 in MPEG-2 and 2.5
    std::int64_t PlayedFrom = 0;       // the input's first played sample, counted as firstSample is
};

// The frames a plan reads on each side of the frame that holds the first asked sample.
struct ReservoirWindow {
    std::int64_t Before = 0;
    std::int64_t After = 0;
};

// The window for a Layer III stream of header's version and sampling rate. A frame's audio data
// begins up to 511 bytes back in that of the frames before it (255 in MPEG-2 and 2.5), and the
// frames hold as little as their shortest form does: the lowest bitrate, unpadded, with CRC and
// two channels' side information (1 byte at 8 kbit/s and 24 kHz, 66 at 32 kbit/s and 44.1 kHz).
// So many of those as hold that reach, on each side of the frames a start keeps, cover every byte
// of audio data those frames read and every frame that reads back into them, whatever the frames'
// sizes; and before, as many as the delay can reach back.
ReservoirWindow ReservoirWindowOf(FrameHeader const& header) noexcept;

// Plans the start of a gapless cut whose first asked sample is firstSample, counted in the
// decoder's output of the input from its first audio frame (DecoderDelay included). frames holds
// the stream's frames from index firstIndex on, ReservoirWindowOf's around the frame that holds
// firstSample, or more (fewer only at the stream's start and end). The output is to
// start with the frames the asked sample's decoding needs: the frame it lies in, the frames
// before whose output overlaps it (one frame in MPEG-1, two in MPEG-2 and 2.5), every frame that
// holds audio data of those or of later ones, and one frame more, which one decoder needs before
// it takes the reservoir. Where that is more than the delay can declare (MostTagSamples), one
// silent frame carries the reservoir instead; at the stream's start, silent frames come first
// where the delay would be negative. Where neither can be, the cut starts as close as the delay
// allows and UncleanSamples says how far it may not decode cleanly. maximumCarried is the most
// audio data bytes a silent frame of the stream can hold.
GaplessStart PlanGaplessStart(std::span<ReservoirFrame const> frames, std::int64_t firstIndex, std::int64_t firstSample,
                              GaplessShape shape, std::int32_t maximumCarried) noexcept;

// Plans a gapless trim (palquin-trim --gapless) of the open input, of the given size: for a Layer
// III stream, the cuts and the frames made to go before them (plan.LeadFrames) and the info frame,
// with a LAME tag whose delay and padding make decoders that honour it play exactly the asked
// samples of what the input plays: from start (frames of the input's samples per frame, or a time,
// sample-accurate) up to end before its end. For Layer I and II, which have no reservoir, the
// exact plan, with plan.NoReservoir set, and so for a free-format stream, with plan.FreeFormat
// set, and for one whose frames change stream (SameStream), with plan.JoinedStreams. The outcomes
// are PlanExactTrim's; TooFewFrames when no sample is left to play. Plans made
// walk the frames between the cuts last, to count them for the info frame, and layoutFound (when
// set) hears of the output before that walk, as in PlanExactTrim. Reads only; the input stays
// open. A stop requested through stop ends every walk at its next block, as InputUnreadable with
// ECANCELED.
FramePlanOutcome PlanGaplessTrim(platform::BlockFile& input, std::int64_t size, CutAmount start, CutAmount end,
                                 FramePlan& plan, TrimTuning const& tuning = {}, LayoutFound const& layoutFound = {},
                                 std::stop_token stop = {}) noexcept;
