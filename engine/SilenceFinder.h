#pragma once

#include "engine/MpegFrames.h"
#include "platform/BlockFile.h"

#include <cstdint>
#include <stop_token>

// What counts as sound when the silence at a stream's ends is cut (palquin-trim --trim-silence).
// The defaults, and why each is what it is, are the ones --help and the man page give.
struct SilenceRule {
    // A sample is loud where any channel's decoded value reaches this level, in dB of full scale.
    // -50 dBFS lies above the hiss of tape and vinyl transfers and of most recording rooms
    // (-55 to -65) and below the quietest fade-ins of music and the breath before speech.
    double ThresholdDbfs = -50.0;
    // Loud samples at most this far apart are one sound, and a sound shorter than this is none: a
    // click or a dither burst (a few ms) does not end a silence, the shortest syllable (some 30 ms)
    // or a note's attack does.
    std::int32_t ShortestSoundMilliseconds = 20;
    // A leading or trailing silence shorter than this is not cut: a song that starts at once, or
    // a pause an encoder's delay leaves, stays whole.
    std::int32_t ShortestSilenceMilliseconds = 200;
    // Silence kept before the first sound and after the last: attacks that rise from below the
    // threshold and decays and reverb that fall below it are not clipped.
    std::int32_t MarginMilliseconds = 100;
    // Which ends are looked at; the other is neither decoded nor cut here.
    bool AtStart = true;
    bool AtEnd = true;
};

// Where the sound of a stream lies, in samples per channel of what the input plays (its encoder
// delay and end padding off, as decoders that honour its LAME tag play it).
struct SoundFound {
    FrameHeader First;               // the first audio frame's header: its rate and samples per frame
    std::int64_t LeadingSilence = -1;  // samples before the first sound; -1 where the start was not looked at
    std::int64_t TrailingSilence = -1; // samples after the last sound; -1 where the end was not looked at
    // What to cut from each end: the silence less the margin, or 0 where the silence is shorter
    // than the shortest silence. In whole frames, rounded down, where the cut will be at whole
    // frames (Layer I and II, free format).
    std::int64_t StartSamples = 0;
    std::int64_t EndSamples = 0;
    // The samples of the frames' decoded output that players do not play (encoder delay, end
    // padding and the decoder's own delay): what frames of the stream play is their samples less this.
    std::int64_t HiddenSamples = 0;
    std::int64_t DecodedFrames = 0; // frames given to the decoder, priming ones included
};

// The frames a decoder started inside a Layer III stream of header's shape is fed before the first
// one whose samples are kept: those whose audio data that frame may read (the bit reservoir, as
// far back as ReservoirWindowOf reaches), the frame whose output overlaps its own, and one more,
// which mpg123 decodes before it takes audio data into its reservoir.
std::int64_t PrimingFrames(FrameHeader const& header) noexcept;

enum class SoundOutcome {
    SoundFound,      // found holds where the sound begins and ends
    NoSound,         // the ends looked at hold no sound above the threshold: every frame was decoded
    NoFrames,        // no MPEG audio frame stream between the tags
    InputUnreadable, // a read failed, the decoder could not be made, or a stop was requested
};

// Finds the sound at the ends of the open input, of the given size, decoding only the frames from
// the start up to where the sound begins and from the end back to where it ends: the end is
// decoded in stretches that double, each from enough frames before it that the bit reservoir and
// the decoder's overlap are primed, their output thrown away. A frame the decoder rejects, or
// bytes that are no frame between frames, count as sound. Reads only; the input stays open. A
// stop requested through stop ends the search at its next frame, as InputUnreadable with
// ECANCELED in failure (else failure holds the read's error, or ENOMEM).
SoundOutcome FindSound(platform::BlockFile& input, std::int64_t size, SilenceRule const& rule, SoundFound& found,
                       int& failure, std::stop_token stop = {}) noexcept;
