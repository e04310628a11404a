/*
 * Runs RunExactTrimJob and RunTrimJob from start to end on generated MP3 files in a scratch
 * folder. A RecordingWindow supplies the start and end texts and records the calls made on it, so
 * an expected transcript fixes both the messages and their order. The tests then compare the
 * output's bytes with a slice of the generated input and check that the input itself has not
 * changed. Frames are 417 bytes long, so the slices are multiples of 417. The exact job drops as
 * many frames as asked, while the marker job drops one more at the end for an end count above 0.
 */
#include "engine/ExactTrim.h"
#include "engine/FrameMarkerScan.h"
#include "engine/TrimJob.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/StreamFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using Transcript = std::vector<std::string>;


// Wraps the calls that differ between cases in those that the cases with a file name share: four
// before them and Idle after them, also when the run ends in an error. With { "end?", "status:
// writing" } the transcript has 4 + 2 + 1 = 7 calls.
Transcript Job(std::initializer_list<std::string> rest)
{
    Transcript calls = { Busy, "status: processing", "repaint window", "start?" };
    calls.insert(calls.end(), rest);
    calls.push_back(Idle);
    return calls;
}

} // namespace

TEST(RunExactTrimJob, ReportsEachOutcomeInOrder)
{
    struct Case { char const* What; std::string FileName; std::string StartText; std::string EndText; Transcript Calls; };
    // A bad start ends the run before the end text is asked for, so its transcript has no "end?",
    // while a missing input is reported after both texts have been read. Counts of 60 and 40 are
    // refused because together they use up all 100 frames and leave nothing to keep.
    Case const cases[] = {
        { "no file chosen", "", "1", "1", { "status: no file chosen" } },
        { "a start that is neither count nor time", "clip.mp3", "1:xx", "1", Job({ "status: invalid number of frames (start)" }) },
        { "an invalid end", "clip.mp3", "1", "1.5", Job({ "end?", "status: invalid number of frames (end)" }) },
        { "both zero, as a count and as a time", "clip.mp3", "0", "0:00", Job({ "end?", "status: both numbers are zero" }) },
        { "a missing input", "missing.mp3", "1", "1", Job({ "end?", "status: read error (sharing? moved?)" }) },
        { "too few frames", "clip.mp3", "60", "40",
          Job({ "end?", "status: too many frames", "warning: The stream holds only 100 frames." }) },
        { "no frames at all", "text.mp3", "1", "0",
          Job({ "end?", "status: too many frames", "warning: No MPEG audio frames found in the file." }) },
        { "a trim, however short the file", "clip.mp3", "1", "1", Job({ "end?", "status: writing", "repaint status", "status: done" }) },
        { "an output that cannot be made", "blocked.mp3", "1", "1",
          Job({ "end?", "status: writing", "repaint status", "status: read error (sharing? moved?)" }) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        WriteWholeFile(folder / "clip.mp3", Frames(0xFFFB9064, 417, 100));
        WriteWholeFile(folder / "blocked.mp3", Frames(0xFFFB9064, 417, 100));
        // A folder in the place of the output file makes creating that file fail, while reading
        // the input still works.
        std::filesystem::create_directory(folder / "blocked (trimmed).mp3");
        WriteWholeFile(folder / "text.mp3", "Not a stream\n");
        std::string const before = ReadWholeFile(folder / "clip.mp3");

        RecordingWindow window(c.StartText, c.EndText);
        // The text set here must survive a run that stops before the copy; a run that reaches the
        // copy replaces it.
        std::string trimmedFileName = "earlier output";
        RunExactTrimJob(window, c.FileName.empty() ? "" : folder / c.FileName, trimmedFileName, TagKeeping::DropTags);
        EXPECT_EQ(window.Calls, c.Calls);
        EXPECT_TRUE(SameBytes(ReadWholeFile(folder / "clip.mp3"), before));
        // In a run that reaches the copy, "repaint status" is followed by the result and Idle,
        // which makes it third from the end. The size check comes first because a transcript of
        // one call would make the unsigned index wrap.
        bool const reachedCopy = c.Calls.size() > 2 && c.Calls[c.Calls.size() - 3] == "repaint status";
        // The output's name is set even when the output cannot be made: "blocked.mp3" loses its
        // last 4 characters and becomes "blocked (trimmed).mp3".
        EXPECT_EQ(trimmedFileName, reachedCopy ? folder / (c.FileName.substr(0, c.FileName.size() - 4) + " (trimmed).mp3")
                                               : "earlier output");
        if (c.Calls.back() == Idle && c.Calls[c.Calls.size() - 2] == "status: done") {
            // One frame off each side of 100 leaves 98, starting at byte 417.
            EXPECT_TRUE(SameBytes(ReadWholeFile(folder / "clip (trimmed).mp3"), before.substr(417, 98 * 417)));
        } else {
            EXPECT_FALSE(std::filesystem::exists(folder / "clip (trimmed).mp3"));
        }
    }
}

TEST(RunExactTrimJob, KeepsTagsOnlyWhenAsked)
{
    std::string const id3v2 = Id3v2Tag(300, true);
    std::string const frames = Frames(0xFFFB9064, 417, 100);
    // Three tags stand behind the last frame, and none of them may count as a frame: an end count
    // of 3 drops frames 97 to 99 (counted from 0), which with a start count of 2 leaves the 95
    // frames from 2 to 96.
    std::string const trailing = ApeTag(true) + Lyrics3Tag() + Id3v1Tag();
    struct Case { char const* What; TagKeeping Tags; std::string Output; };
    Case const cases[] = {
        { "dropped", TagKeeping::DropTags, frames.substr(2 * 417, 95 * 417) },
        { "kept, in their order", TagKeeping::KeepTags, id3v2 + frames.substr(2 * 417, 95 * 417) + trailing },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        WriteWholeFile(folder / "clip.mp3", id3v2 + frames + trailing);
        RecordingWindow window("2", "3");
        std::string trimmedFileName;
        RunExactTrimJob(window, folder / "clip.mp3", trimmedFileName, c.Tags);
        EXPECT_EQ(window.Calls[window.Calls.size() - 2], "status: done");
        EXPECT_TRUE(SameBytes(ReadWholeFile(folder / "clip (trimmed).mp3"), c.Output));
        EXPECT_TRUE(SameBytes(ReadWholeFile(folder / "clip.mp3"), id3v2 + frames + trailing));
    }
}

TEST(RunTrimJob, KeepsTagsAroundTheMarkersOnceWhenAsked)
{
    // 300 bytes of ID3v2 tag, 3000 frames whose headers are markers, then APEv2 and ID3v1 tags.
    std::string const id3v2 = Id3v2Tag(300, false);
    std::string const frames = Frames(0xFFFB9064, 417, 3000);
    std::string const trailing = ApeTag(true) + Id3v1Tag();
    std::string const input = id3v2 + frames + trailing;
    struct Case { char const* What; std::string Start; std::string End; TagKeeping Tags; std::string Output; };
    // Counts of 10 and 20 keep 2969 frames, not 2970. The start cut is the 11th marker, at frame
    // 10; the end cut is the 21st marker from the end, at frame 2979, which is itself left out.
    Case const cases[] = {
        { "cut on both sides", "10", "20", TagKeeping::KeepTags, id3v2 + frames.substr(10 * 417, 2969 * 417) + trailing },
        { "tags dropped by default", "10", "20", TagKeeping::DropTags, frames.substr(10 * 417, 2969 * 417) },
        // A start count of 0 keeps the input from its first byte: the ID3v2 tag is there once.
        { "nothing cut from the start", "0", "20", TagKeeping::KeepTags, id3v2 + frames.substr(0, 2979 * 417) + trailing },
        // An end count of 0 keeps the input to its last byte: the trailing tags are there once.
        { "nothing cut from the end", "10", "0", TagKeeping::KeepTags, id3v2 + frames.substr(10 * 417) + trailing },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        WriteWholeFile(folder / "clip.mp3", input);
        RecordingWindow window(c.Start, c.End);
        std::string trimmedFileName;
        PrepareBlockBuffer();
        RunTrimJob(window, folder / "clip.mp3", trimmedFileName, {}, c.Tags);
        EXPECT_EQ(window.Calls[window.Calls.size() - 2], "status: done");
        EXPECT_TRUE(SameBytes(ReadWholeFile(folder / "clip (trimmed).mp3"), c.Output));
        EXPECT_TRUE(SameBytes(ReadWholeFile(folder / "clip.mp3"), input));
    }
}
