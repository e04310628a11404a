#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Count and time texts are read up to this many characters; the rest is ignored.
inline constexpr std::size_t MaximumTextLength = 255;

// Drops every space and NUL character, wherever it stands; the result is at most 255 characters.
std::string StripBlanks(std::string_view text);

// Reads a frame count: decimal with an optional sign, or hex after $, x, X, 0x or 0X with no sign.
// Spaces and NULs anywhere are ignored, and so is everything past the 255th character.
// std::nullopt unless the text is exactly one such 32-bit number from 0 to 2147483647
// (hex reads as a signed 32-bit number, so $80000000 and above are negative and refused).
std::optional<std::int32_t> ParseFrameCount(std::string_view text);

// How much to cut from one end of a stream: a number of frames, a time, or a number of samples.
struct CutAmount {
    std::int32_t Frames = 0;                 // when Nanoseconds and Samples are empty
    std::optional<std::int64_t> Nanoseconds; // a time, to the nanosecond at or below it
    // The time's decimals past the ninth, without trailing zeros: how far past Nanoseconds it lies,
    // "" when not at all (almost always).
    std::string FinerDecimals = {};
    // Samples per channel of what the input plays, exactly (a cut by silence): a gapless plan cuts
    // them, an exact plan the whole frames among them.
    std::optional<std::int64_t> Samples = {};

    bool IsZero() const noexcept
    {
        return Samples ? *Samples == 0 : Nanoseconds ? *Nanoseconds == 0 && FinerDecimals.empty() : Frames == 0;
    }
};

// Whether a count text is meant as a time: blanks aside, it holds a ':' or ends in 's'. Such a text
// that ParseTimeText refuses is a mistake to stop at, not a count to report invalid.
bool IsTimeText(std::string_view text);

// Reads a time: seconds with an 's' ("90s", "2.5s"), minutes and seconds ("1:30") or hours,
// minutes and seconds ("1:02:03.5"); minutes and seconds after a ':' are one or two digits below
// 60, the last field may have decimals, as many as the text holds. Blanks are ignored, as in
// counts. The nanoseconds at or below the time; std::nullopt for anything else ("1:xx", "-3s",
// "1:75", "s") and from a billion seconds on.
std::optional<std::int64_t> ParseTimeText(std::string_view text);

// A frame count as ParseFrameCount reads it, never a time: the window's counts.
std::optional<CutAmount> ParseFrameAmount(std::string_view text);

// A frame count as ParseFrameCount reads it, or a time as ParseTimeText does; std::nullopt for neither.
std::optional<CutAmount> ParseCutAmount(std::string_view text);

// The frames of `samples` samples at `sampleRate` that begin before the time, counted from 0 s: from
// the start, the frames such a time cuts; from the end, the frames that end after the duration less it.
// The time is nanoseconds and, past them, finerDecimals (CutAmount's), and is taken exactly, however
// many decimals it has. At most 2147483647.
std::int32_t FramesBeforeTime(std::int64_t nanoseconds, std::int32_t samples, std::int32_t sampleRate,
                              std::string_view finerDecimals = {}) noexcept;

// The sample a time falls on at sampleRate, rounded to the nearest (a half up), counted from 0 s;
// the time taken exactly, as FramesBeforeTime takes it.
std::int64_t SampleAtTime(std::int64_t nanoseconds, std::int32_t sampleRate, std::string_view finerDecimals = {}) noexcept;
