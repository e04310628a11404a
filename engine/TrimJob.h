#pragma once

#include "engine/AudioTags.h"
#include "engine/SilenceFinder.h"
#include "engine/TrimJobWindow.h"
#include "engine/TrimTuning.h"

#include <cstdint>
#include <optional>
#include <stop_token>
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
inline constexpr char const NoSound[] = "no sound above the threshold";
} // namespace status_text

namespace warning_text {
inline constexpr char const TooFewEndMarkers[] = "Not that many frames found in the second half of the file.";
inline constexpr char const TooFewStartMarkers[] = "Not that many frames found in the first half of the file.";
inline constexpr char const NoFramesFound[] = "No MPEG audio frames found in the file.";
inline constexpr char const NoReservoir[] =
    "Layer I and II frames decode on their own: the stream is cut at whole frames, as when counting frames.";
inline constexpr char const FreeFormat[] =
    "A free-format stream has no frame of its own length to make: the stream is cut at whole frames, as when counting frames.";
// Followed by "NAME: REASON": a temporary file a failed step could not remove, for the user to.
inline constexpr char const TemporaryLeft[] = "A temporary file could not be removed, ";
inline constexpr char const JoinedStreams[] =
    "The stream changes sampling rate, MPEG version or layer: it is cut at whole frames, as when counting frames.";
inline constexpr char const InfoLeftOut[] =
    "The kept frames change sampling rate, MPEG version or layer: the info frame is left out, and with it the duration, delay and padding it states.";
// "The stream holds only N frames.", or "1 frame."
std::string FramesInStream(std::int64_t frames);
// "The first N ms may not decode cleanly."
std::string UncleanStart(std::int64_t milliseconds);
} // namespace warning_text

// How a trim counts what it cuts: frame markers in the raw bytes (GO's count, and the default),
// real frames (palquin-trim --exact), or what the listener hears of the frames (--gapless).
enum class Counting { Markers, Frames, Heard };

// Whether a trim writes its output, or does everything else (palquin-trim --dry-run).
enum class Writing { Output, DryRun };

// Where a trim's output goes: "<name> (trimmed).<ext>" beside the input (or in an output folder),
// or in the input's own place, under its name (palquin-trim --in-place).
enum class Placing { Beside, InPlace };

// How one trim runs. The product runs with the default tuning; tests and the bench choose the routes.
struct TrimOptions {
    Counting Count = Counting::Markers;
    // With KeepTags the output also gets the input's leading ID3v2 tag and its trailing tags.
    TagKeeping Tags = TagKeeping::DropTags;
    TrimTuning Tuning;
    // The folder the output goes into, under the name it would have beside the input; empty for
    // beside the input.
    std::string OutputFolder{};
    // InPlace: the output takes the input's own name and replaces the input, in the same one step
    // as any output (so until then, and on every status but "done", the input is exactly as it
    // was), only while the input is the file scanned, unchanged and named as given (not through a
    // symbolic link), and only with all of the input's owner, group, permission bits, ACL and
    // extended attributes taken over (else "write error"). OutputFolder then goes unused.
    Placing Place = Placing::Beside;
    // DryRun finds what the trim would keep and checks that the output could take its name (as
    // the copy checks before it writes), but creates nothing, and ends with the status the trim
    // would end with as far as that can be known: "done", or the copy's read error or write error.
    Writing Write = Writing::Output;
    // A stop requested ends the trim at once: the scans between two blocks, the walks of real
    // frames at their next block, the copy between two pieces and before it names the output. The
    // output's name then holds what it held before, and the job ends as if a read had failed:
    // "read error (sharing? moved?)", with ECANCELED behind it.
    std::stop_token Stop{};
    // With a rule, the trim cuts the silence at the ends the rule looks at, as Heard counts (see
    // RunTrimJob), and each other end by its count text.
    std::optional<SilenceRule> Silence{};
};

// What a trim found and did, for the front ends to tell, a script to read and a dry run to show.
// -1 stands for what is not known.
struct TrimReport {
    // The error behind a final "read error (sharing? moved?)" or "write error" when the system
    // gave one (an errno, or one of BlockFile's own codes: platform::IoErrorText tells it), else 0.
    int Failure = 0;
    // Once the cut points are found: the input's bytes [StartCut, EndCut) are the audio the output
    // keeps (the default way of counting may find them crossed).
    std::int64_t StartCut = -1;
    std::int64_t EndCut = -1;
    // The output's whole length, tags and info frame included, once the cut points are found and
    // do not cross.
    std::int64_t OutputBytes = -1;
    // The audio frames the output holds, and how long they play as players show it (the LAME tag's
    // delay and padding, as the info frame written states them, left out; without one, each
    // frame's samples at its own rate): known only where real
    // frames are counted (--exact, --gapless), and there only once the whole stream was walked
    // (always with --gapless, where the seconds are exactly the samples asked for).
    std::int64_t Frames = -1;
    double Seconds = -1;
    // The final status text the job left on the window, one of status_text's.
    std::string Status{};
    // With a trim by silence, once the sound was found: where it begins and where it ends (the
    // first sample after it) in what the input plays, in samples per channel at SampleRate, and
    // the samples each end loses to the silence. The end is known once the stream's frames are
    // counted, which the plan does; an end cut by its count text is -1 in both.
    std::int32_t SampleRate = 0;
    std::int64_t SoundBegin = -1;
    std::int64_t SoundEnd = -1;
    std::int64_t StartLost = -1;
    std::int64_t EndLost = -1;
};

// What GO does: checks that an input is chosen and both counts are valid, finds the cut points,
// writes "<name> (trimmed).<ext>" beside the input (or in options.OutputFolder, or in place of
// the input under its own name) and leaves
// exactly one final status text on the window, with a warning box for too many frames. Sets
// trimmedFileName once the copy is reached (where the output is written while its frames are
// counted, inside the plan), and then hands the window the copy's progress to watch (not in a dry
// run); an earlier way out leaves it as it was. Leaves no file open and no
// error pending. Returns the report: the final status, Failure, and what was kept.
//
// Markers: the counts are frame counts, and the cut points the markers FindCutPoints finds; with
// KeepTags the markers are counted between the tags only, and the output gets the tags around them.
//
// Frames: the counts are real frames, or times, with no smallest size. The output holds, with
// KeepTags the input's leading tags, then the rewritten info frame, if any, the kept frames, and
// with KeepTags the trailing tags. The info frame is left out where the kept frames are not all of
// its stream (streams joined), with a warning where they are of more than one. Too few frames, or none at all, end as "too many frames" with a
// warning that says which. The output is named only while the input is still the file planned from.
//
// Heard: as Frames, but what is cut is the decoded sound. The counts are frames' worth of samples,
// or sample-accurate times, of what the input plays (its encoder delay and end padding off). For
// Layer III the output starts with the input's frames that the first kept sample's decoding needs,
// after the frames PlanGaplessTrim makes, if any, behind an info frame whose LAME tag makes the
// decoders that honour it play exactly the asked samples. A Layer I or II stream, a free-format
// one, or one whose frames change stream, is cut as Frames cuts it, with a warning that says so; a start that cannot be made exact
// gets a warning with the milliseconds that may not decode cleanly. Either warning comes before
// the output is named. The report's frames are the output's, made ones included, and its seconds
// the samples the decoders play of them.
//
// With options.Silence: the input is searched for its sound (FindSound) before any count text of
// an end the rule does not look at is read, and cut as Heard cuts it, from StartSamples up to
// EndSamples before the end, at whole frames (rounded outward, with Heard's warning) where Heard
// cuts whole frames; an end the rule does not look at is cut by its text, as Heard reads it. No
// sound ends "no sound above the threshold", nothing written. Both amounts zero are no mistake:
// the output is the whole stream.
TrimReport RunTrimJob(TrimJobWindow& window, std::string const& sourceFileName, std::string& trimmedFileName,
                      TrimOptions const& options = {});
