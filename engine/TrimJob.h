#pragma once

#include "engine/AudioTags.h"
#include "engine/CutAmount.h"
#include "engine/TrimJobWindow.h"
#include "engine/TrimTuning.h"
#include "engine/TrimmedCopy.h"

#include <cstdint>
#include <functional>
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

// The final status text of a copy: "done", or the read error or write error it ended in.
char const* CopyStatusText(CopyOutcome outcome);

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
// else 0. The product runs with the default tuning; tests and the bench choose the routes. With
// KeepTags the output also gets the input's leading ID3v2 tag and its trailing tags, each unless
// the kept bytes hold it already.
int RunTrimJob(TrimJobWindow& window, std::string const& sourceFileName, std::string& trimmedFileName,
               TrimTuning const& tuning = {}, TagKeeping tags = TagKeeping::DropTags);

// GO's steps around every kind of trim (RunTrimJob's, RunExactTrimJob's): "no file chosen" without
// an input; else, under the hourglass cursor, "processing", both count texts read by parse (the
// end's only once the start's is accepted) and refused as invalid or both zero, then trim with the
// two amounts. Returns what trim returns, 0 when it does not run.
int RunTrimSteps(TrimJobWindow& window, std::string const& sourceFileName,
                 std::optional<CutAmount> (*parse)(std::string_view),
                 std::function<int(CutAmount start, CutAmount end)> const& trim);

// Once the copy is reached: trimmedFileName takes the output's name, and "writing" shows where
// the name has an extension.
void AnnounceWriting(TrimJobWindow& window, TrimmedName const& name, std::string& trimmedFileName);
