#include "engine/InfoFrame.h"
#include "engine/TrimJob.h"
#include "engine/TrimmedCopy.h"
#include "tests/support/CopyFixtures.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/StreamFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>

// Trims by frames where the output is written before the plan counts the kept frames for the info
// frame, the copy's read-ahead walking them. Every transcript, output byte and file left must be
// what the plain trim gives, but for when "writing" shows: as the copy starts, inside the plan
// (and again should it start anew). The tests compare with CountInCopyMinimum Off, the simpler
// path that walks every frame itself and writes the plan only once it is made.
namespace {

constexpr std::uint32_t Layer3 = 0xFFFB9064; // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz: 417 bytes
constexpr std::uint32_t Loud = 0xFFFBE064;   // the same at 320 kbit/s: 1044 bytes

// A blank info frame of the stream of header, as an encoder leaves one: "Info" with a LAME tag.
std::string InfoFrameOf(std::uint32_t header)
{
    std::array<unsigned char, 4> const shape{ static_cast<unsigned char>(header >> 24), static_cast<unsigned char>(header >> 16),
                                              static_cast<unsigned char>(header >> 8), static_cast<unsigned char>(header) };
    return MakeInfoFrame(shape, true);
}

struct Trimmed {
    std::vector<std::string> Calls;
    std::string Output; // empty when there is none
    std::set<std::string> Entries;
};

Trimmed Trim(std::string const& stream, Counting counting, std::string const& start, std::string const& end,
             TagKeeping tags, bool twoCores)
{
    ScratchFolder folder;
    WriteWholeFile(folder / "clip.mp3", stream);
    TrimTuning tuning;
    tuning.Cores = 2;
    tuning.CountInCopyMinimum = twoCores ? 0 : TrimTuning::Off;
    // The read-ahead is the way that shows the bytes it copies to the walk.
    tuning.Copy.ReadAheadMinimum = 0;
    RecordingWindow window(start, end);
    std::string trimmedFileName;
    RunTrimJob(window, folder / "clip.mp3", trimmedFileName, TrimOptions{ counting, tags, tuning });
    Trimmed trimmed{ window.Calls, {}, Entries(folder) };
    if (std::filesystem::exists(folder / "clip (trimmed).mp3"))
        trimmed.Output = ReadWholeFile(folder / "clip (trimmed).mp3");
    EXPECT_TRUE(SameBytes(ReadWholeFile(folder / "clip.mp3"), stream));
    EXPECT_FALSE(TrimmedFile.IsOpen());
    return trimmed;
}

// The transcript without "writing" and the repaint that goes with it.
std::vector<std::string> WithoutWriting(std::vector<std::string> calls)
{
    for (auto at = calls.begin(); at != calls.end();) {
        if (*at == "status: writing" && at + 1 != calls.end() && at[1] == "repaint status")
            at = calls.erase(at, at + 2);
        else
            ++at;
    }
    return calls;
}

bool SaysWriting(std::vector<std::string> const& calls)
{
    return std::find(calls.begin(), calls.end(), "status: writing") != calls.end();
}

} // namespace

TEST(TwoCoreFrames, GivesTheOneThreadTrim)
{
    std::string const info = InfoFrameOf(Layer3);
    std::string const frames = Frames(Layer3, 417, 5000);
    // Frames of two bitrates: the count finds no constant bitrate, and the info frame made for the
    // gapless cut is not the one the copy began with, so the copy starts again.
    std::string const varying = Frames(Layer3, 417, 2500) + Frames(Loud, 1044, 2500);
    std::string const damaged = Frames(Layer3, 417, 2500) + std::string(50, 'x') + Frames(Layer3, 417, 2500);
    std::string const leading = Id3v2Tag(300, true);
    std::string const trailing = Id3v1Tag();
    struct Case {
        char const* What;
        std::string const Stream;
        Counting Count;
        char const* Start;
        char const* End;
        TagKeeping Tags = TagKeeping::DropTags;
    };
    Case const cases[] = {
        { "behind an info frame, a small trim", info + frames, Counting::Frames, "100", "100" },
        { "behind an info frame, a large end trim", info + frames, Counting::Frames, "100", "2250" },
        { "behind an info frame, the end kept", info + frames, Counting::Frames, "100", "0" },
        { "behind an info frame, damage among the kept frames", info + damaged, Counting::Frames, "10", "10" },
        { "behind an info frame, the tags kept", leading + info + frames + trailing, Counting::Frames, "100", "100",
          TagKeeping::KeepTags },
        { "behind an info frame, too few frames", info + frames, Counting::Frames, "2500", "2500" },
        { "gapless behind an info frame", info + frames, Counting::Heard, "100", "100" },
        { "gapless by time, the tags kept", leading + info + frames + trailing, Counting::Heard, "1.5s", "0:02",
          TagKeeping::KeepTags },
        { "gapless, an info frame made", frames, Counting::Heard, "10", "2250" },
        { "gapless, an info frame made for varying bitrates", varying, Counting::Heard, "10", "10" },
        { "gapless, nothing left to play", frames, Counting::Heard, "2500", "2500" },
        { "no info frame: no count", frames, Counting::Frames, "100", "100" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        Trimmed const alone = Trim(c.Stream, c.Count, c.Start, c.End, c.Tags, false);
        Trimmed const beside = Trim(c.Stream, c.Count, c.Start, c.End, c.Tags, true);
        EXPECT_EQ(WithoutWriting(beside.Calls), WithoutWriting(alone.Calls));
        EXPECT_TRUE(!SaysWriting(alone.Calls) || SaysWriting(beside.Calls));
        EXPECT_TRUE(SameBytes(beside.Output, alone.Output));
        EXPECT_EQ(beside.Entries, alone.Entries);
    }
}

TEST(TwoCoreFrames, NamesNoOutputWhereItCannotBeMade)
{
    // A folder at the output's name: the copy beside the count cannot begin, and the write after
    // the plan says why, as on one thread.
    ScratchFolder folder;
    std::string const stream = InfoFrameOf(Layer3) + Frames(Layer3, 417, 3000);
    WriteWholeFile(folder / "clip.mp3", stream);
    std::filesystem::create_directory(folder / "clip (trimmed).mp3");
    TrimTuning tuning;
    tuning.Cores = 2;
    tuning.CountInCopyMinimum = 0;
    RecordingWindow window("10", "10");
    std::string trimmedFileName;
    RunTrimJob(window, folder / "clip.mp3", trimmedFileName, TrimOptions{ Counting::Frames, TagKeeping::DropTags, tuning });
    EXPECT_EQ(window.Calls[window.Calls.size() - 2], "status: read error (sharing? moved?)");
    EXPECT_TRUE(std::filesystem::is_directory(folder / "clip (trimmed).mp3"));
    EXPECT_EQ(Entries(folder), (std::set<std::string>{ "clip.mp3", "clip (trimmed).mp3" }));
    EXPECT_FALSE(TrimmedFile.IsOpen());
}
