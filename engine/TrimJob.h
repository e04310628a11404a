#pragma once

#include "engine/TrimJobWindow.h"
#include "engine/TrimTuning.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The texts the trim job shows, exactly as users and scripts see them.
namespace status_text {
inline constexpr char const NoFileChosen[] = "no file chosen";
inline constexpr char const Processing[] = "processing";
inline constexpr char const Writing[] = "writing";
inline constexpr char const InvalidStartCount[] = "invalid number of frames (start)";
inline constexpr char const InvalidEndCount[] = "invalid number of frames (end)";
inline constexpr char const BothZero[] = "both numbers are zero";
inline constexpr char const ReadError[] = "read error (sharing? moved?)";
inline constexpr char const FileTooSmall[] = "file too small";
inline constexpr char const TooManyFrames[] = "too many frames";
inline constexpr char const WriteError[] = "write error";
inline constexpr char const Done[] = "done";
} // namespace status_text

namespace warning_text {
inline constexpr char const TooFewEndMarkers[] = "Not that many frames found in the second half of the file.";
inline constexpr char const TooFewStartMarkers[] = "Not that many frames found in the first half of the file.";
} // namespace warning_text

// Drops every space and NUL character, wherever it stands; the result is at most 255 characters.
std::string StripBlanks(std::string_view text);

// Reads a frame count: decimal with an optional sign, or hex after $, x, X, 0x or 0X with no sign.
// Spaces and NULs anywhere are ignored, and so is everything past the 255th character.
// std::nullopt unless the text is exactly one such 32-bit number from 0 to 2147483647
// (hex reads as a signed 32-bit number, so $80000000 and above are negative and refused).
std::optional<std::int32_t> ParseFrameCount(std::string_view text);

// What GO does: checks that an input is chosen and both counts are valid, finds the cut points,
// writes "<name> (trimmed).<ext>" beside the input and leaves exactly one final status text on
// the window, with a warning box for too many frames. Sets trimmedFileName once the copy is
// reached; an earlier way out leaves it as it was. Leaves no file open and no error pending.
// Returns the error behind a final "read error (sharing? moved?)" or "write error" when the
// system gave one (an errno, or one of BlockFile's own codes: platform::IoErrorText tells it),
// else 0. The product runs with the default tuning; tests and the bench choose the routes.
int RunTrimJob(TrimJobWindow& window, std::string const& sourceFileName, std::string& trimmedFileName,
               TrimTuning const& tuning = {});
