#pragma once

#include "engine/AudioTags.h"
#include "engine/TrimJobWindow.h"
#include "engine/TrimTuning.h"

#include <cstdint>
#include <string>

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
inline constexpr char const NoFramesFound[] = "No MPEG audio frames found in the file.";
inline constexpr char const NoReservoir[] =
    "Layer I and II frames decode on their own: the stream is cut at whole frames, as when counting frames.";
// "The stream holds only N frames."
std::string FramesInStream(std::int64_t frames);
// "The first N ms may not decode cleanly."
std::string UncleanStart(std::int64_t milliseconds);
} // namespace warning_text

// How a trim counts what it cuts: frame markers in the raw bytes (GO's count, and the default),
// real frames (palquin-trim --exact), or what the listener hears of the frames (--gapless).
enum class Counting { Markers, Frames, Heard };

// How one trim runs. The product runs with the default tuning; tests and the bench choose the routes.
struct TrimOptions {
    Counting Count = Counting::Markers;
    // With KeepTags the output also gets the input's leading ID3v2 tag and its trailing tags.
    TagKeeping Tags = TagKeeping::DropTags;
    TrimTuning Tuning;
};

// What GO does: checks that an input is chosen and both counts are valid, finds the cut points,
// writes "<name> (trimmed).<ext>" beside the input and leaves exactly one final status text on
// the window, with a warning box for too many frames. Sets trimmedFileName once the copy is
// reached; an earlier way out leaves it as it was. Leaves no file open and no error pending.
// Returns the error behind a final "read error (sharing? moved?)" or "write error" when the
// system gave one (an errno, or one of BlockFile's own codes: platform::IoErrorText tells it),
// else 0.
//
// Markers: the counts are frame counts, and the cut points the markers FindCutPoints finds; with
// KeepTags the output gets the tags around them, each unless the kept bytes hold it already.
//
// Frames: the counts are real frames, or times, with no smallest size. The output holds, with
// KeepTags the input's leading tags, then the rewritten info frame, if any, the kept frames, and
// with KeepTags the trailing tags. Too few frames, or none at all, end as "too many frames" with a
// warning that says which. The output is named only while the input is still the file planned from.
//
// Heard: as Frames, but what is cut is the decoded sound. The counts are frames' worth of samples,
// or sample-accurate times, of what the input plays (its encoder delay and end padding off). For
// Layer III the output starts with the input's frames that the first kept sample's decoding needs,
// after the frames PlanGaplessTrim makes, if any, behind an info frame whose LAME tag makes the
// decoders that honour it play exactly the asked samples. A Layer I or II stream is cut as Frames
// cuts it, with a warning that says so; a start that cannot be made exact gets a warning with the
// milliseconds that may not decode cleanly. Either warning comes before the output is written.
int RunTrimJob(TrimJobWindow& window, std::string const& sourceFileName, std::string& trimmedFileName,
               TrimOptions const& options = {});
