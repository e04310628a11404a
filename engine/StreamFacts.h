#pragma once

#include "engine/AudioTags.h"
#include "engine/InfoFrame.h"
#include "engine/MpegFrames.h"

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

// The facts of an MPEG audio file as players and the two ways of counting see it, read without
// writing anything: for palquin-trim --info and the window's line of facts.

enum class ChannelMode { Stereo, JointStereo, DualChannel, Mono };

struct StreamFacts {
    std::int64_t Size = 0;           // the file's bytes
    AudioTags Audio;                 // where the audio lies between the tags
    std::vector<AudioTag> Tags;      // the tags around it, in file order (at most MostListedTags)
    std::optional<InfoFrame> Info;   // the encoder's info frame, when the stream begins with one
    std::string InfoTagName;         // "Xing", "Info" or "VBRI", with Info
    std::string Encoder;             // the LAME tag's encoder text ("LAME3.100"), when there is one
    std::optional<FrameHeader> First; // the first audio frame's header, after the info frame
    ChannelMode Channels = ChannelMode::Stereo; // the first audio frame's
    std::int64_t Frames = 0;         // audio frames, as palquin-trim --exact counts them (the info frame is none)
    std::int64_t FrameBytes = 0;     // their bytes
    std::int64_t OtherBytes = 0;     // bytes between the tags that are neither an audio frame nor the info frame
    bool VariableBitrate = false;    // the audio frames' bitrates differ
    // Samples per channel as players play them: the frames the info frame states, where it states
    // them, else those counted, less the LAME tag's encoder delay and end padding where it has them.
    // -1 for a joined stream, whose samples are of more than one rate.
    std::int64_t PlayedSamples = 0;
    // How long the audio frames play, each its own samples at its own rate, in ticks (TicksPerSecond).
    std::int64_t Ticks = 0;
    // Where streams were joined (two files put one after the other): the first audio frame that is
    // not of the first one's stream (SameStream), and the frames before it.
    std::optional<FrameHeader> Joined;
    std::int64_t JoinedAfter = 0;
    // Frame markers (FF FB, then any byte but FF) as the default way of counting sees them: the
    // forward scan's count, block by block, over the whole file, tags included.
    std::int64_t Markers = 0;

    // PlayedSamples in seconds; 0 without audio frames. For a joined stream, which no info frame's
    // count of frames of one shape describes, how long its frames play (Ticks).
    double Seconds() const noexcept;
    // Bits per second over the audio frames: their bytes against their duration; 0 without any.
    std::int64_t AverageBitrate() const noexcept;
};

enum class FactsOutcome {
    FactsRead,       // facts holds them all; a file that holds no audio frame has First empty
    InputUnreadable, // the file could not be opened or read, or is a folder; failure says why
};

// Reads the facts of the file: its tags, its frames walked as the real-frame trim walks them, and
// its markers. Opens the file itself, read-only, and closes it; leaves no error pending. A stop
// requested through stop ends the reading at its next block, as InputUnreadable with ECANCELED.
FactsOutcome ReadStreamFacts(std::string const& fileName, StreamFacts& facts, int& failure,
                             std::stop_token stop = {}) noexcept;

// Which of a trim's two cuts falls inside a real frame (one the walk of ReadStreamFacts takes:
// it begins before the cut and ends after it) or inside a tag around the audio. A cut at a frame's
// or a tag's edge, in bytes between frames, or at the file's start or end falls inside neither.
struct CutsInside {
    bool Start = false;
    bool End = false;
};

// Finds which of the cut positions startCut and endCut falls inside a frame or a tag of the file,
// walking its frames as ReadStreamFacts does, up to the later cut. Opens the file itself,
// read-only, and closes it; leaves no error pending. InputUnreadable with failure set when the
// file could not be opened or read, or a stop requested through stop ended the walk (ECANCELED).
FactsOutcome FindCutsInside(std::string const& fileName, std::int64_t startCut, std::int64_t endCut, CutsInside& inside,
                            int& failure, std::stop_token stop = {}) noexcept;

// A sampling rate in kHz, with the decimals it needs: "44.1 kHz", "22.05 kHz", "8 kHz".
std::string SampleRateText(std::int32_t sampleRate);
// "MPEG-1", "MPEG-2" or "MPEG-2.5".
char const* VersionName(MpegVersion version) noexcept;
// "stereo", "joint stereo", "dual channel" or "mono".
char const* ChannelModeName(ChannelMode mode) noexcept;
