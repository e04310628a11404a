/*
 * Runs whole trim jobs on files made in a scratch folder and checks both what the window is told
 * and what lands on disk. A RecordingWindow supplies the two count texts and records the calls the
 * job makes on it; Job() builds the transcript they are compared with. Outputs are compared byte
 * for byte with slices of the input. Two ways of counting are covered: by markers, which are byte
 * patterns found anywhere in the data, and by real frames, found by walking the stream. Counting
 * by markers asks for at least MinimumInputSize bytes, while counting by frames also trims far
 * shorter files.
 */
#include "engine/FrameMarkerScan.h"
#include "engine/TrimJob.h"
#include "engine/TrimmedCopy.h"
#include "tests/support/CopyFixtures.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/StreamFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <linux/fs.h>

namespace {

using Transcript = std::vector<std::string>;

// Markers at 100, 1000 and 2000 near the start and 250000 and 260000 near the end.
constexpr std::int64_t Size = MinimumInputSize;

// A count of n passes over n markers and cuts at the next one, seen from either end. Counts of 1
// therefore cut this stream at 1000 and at 250000, and a count of 9 can be met from neither side,
// as there are five markers in the whole file.
std::string WriteStream(ScratchFolder const& folder, std::string const& name)
{
    return WriteInput(folder, Size, { 100, 1000, 2000, 250000, 260000 }, name);
}

// Leaves the tuning at its defaults, so that a test chooses just what becomes of the tags.
TrimOptions ByFrames(TagKeeping tags = TagKeeping::DropTags)
{
    return TrimOptions{ Counting::Frames, tags, {} };
}

// The frame around a job that has a file: busy, processing, a repaint and the question for the
// start count come first, and idle comes last. A test passes what lies between. "end?" belongs to
// that part, because an invalid start ends the job before the end count is asked for. The case
// without a file does not use this helper, as such a job shows its one status and never turns
// busy.
Transcript Job(std::initializer_list<std::string> rest)
{
    Transcript calls = { Busy, "status: processing", "repaint window", "start?" };
    calls.insert(calls.end(), rest);
    calls.push_back(Idle);
    return calls;
}

// The last status a transcript shows, the final one.
std::string LastStatus(Transcript const& calls)
{
    // Searched from the back, because the final status need not be the last call: a warning and
    // the return to idle can follow it.
    auto const last = std::find_if(calls.rbegin(), calls.rend(), [](std::string const& call) { return call.starts_with("status: "); });
    // The prefix "status: " is 8 characters long, so "status: done" gives "done". A transcript
    // without a status gives an empty string.
    return last == calls.rend() ? "" : last->substr(8);
}

} // namespace

// Compares the full list of calls for each outcome, so a call that is added, dropped or moved
// fails the test even where the final status stays right.
TEST(RunTrimJob, ReportsEachOutcomeInOrder)
{
    // StartText and EndText are what the user would have typed, still unparsed, so the cases cover
    // the reading of the numbers as well as the trim.
    struct Case {
        char const* What;
        std::string FileName; // inside the scratch folder; "" for none chosen
        std::string StartText;
        std::string EndText;
        Transcript Calls;
    };
    // The order of the checks shows in the transcripts. Both counts are read before the input is
    // opened, as a missing file is reported after "end?". The size and the counts are settled
    // before "writing" appears, while a blocked output and crossing cuts are found after it.
    Case const cases[] = {
        { "no file chosen touches nothing else", "", "1", "1", { "status: no file chosen" } },
        { "an invalid start is reported before the end is read", "clip.mp3", "x", "y",
          Job({ "status: invalid number of frames (start)" }) },
        { "an invalid end", "clip.mp3", "1", "1.5", Job({ "end?", "status: invalid number of frames (end)" }) },
        { "both counts zero in any form", "clip.mp3", "00", "0x0", Job({ "end?", "status: both numbers are zero" }) },
        { "a missing input", "missing.mp3", "1", "1", Job({ "end?", "status: read error (sharing? moved?)" }) },
        { "a small input", "small.mp3", "1", "0", Job({ "end?", "status: file too small" }) },
        // On ext4 its list of entries takes more than MinimumInputSize bytes, and reads fail.
        { "a folder is no file, however big", "big folder.mp3", "1", "1", Job({ "end?", "status: file too small" }) },
        { "too many frames at the end warn after the status", "clip.mp3", "1", "9",
          Job({ "end?", "status: too many frames",
                "warning: Not that many frames found in the second half of the file." }) },
        { "too many frames at the start", "clip.mp3", "9", "1",
          Job({ "end?", "status: too many frames",
                "warning: Not that many frames found in the first half of the file." }) },
        { "a trim with an extension shows writing", "clip.mp3", "1", "1",
          Job({ "end?", "status: writing", "repaint status", "status: done" }) },
        { "a trim without an extension stays on processing", "clip", "1", "1", Job({ "end?", "status: done" }) },
        { "an output that cannot be created", "blocked.mp3", "1", "1",
          Job({ "end?", "status: writing", "repaint status", "status: read error (sharing? moved?)" }) },
        { "crossing cut points", "crossing.mp3", "1", "1",
          Job({ "end?", "status: writing", "repaint status", "status: write error" }) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        WriteStream(folder, "clip.mp3");
        WriteStream(folder, "clip");
        WriteStream(folder, "blocked.mp3");
        // A folder already holds the name the output of blocked.mp3 would get, so that output
        // cannot be created.
        std::filesystem::create_directory(folder / "blocked (trimmed).mp3");
        // With two markers, a count of 1 from the start passes 140000 and cuts at 150000, and a
        // count of 1 from the end passes 150000 and cuts at 140000. The start cut then lies behind
        // the end cut.
        WriteInput(folder, Size, { 140000, 150000 }, "crossing.mp3");
        // One byte below the limit, with markers that would satisfy a count of 1: its size alone
        // makes this input fail.
        WriteInput(folder, Size - 1, { 100, 1000 }, "small.mp3");
        // Made for the one case that needs it, since 1500 files are slow to create. Each name has
        // 200 letters and one to four digits, so the names alone come to more than 301,500 bytes,
        // above the 262,152 of MinimumInputSize.
        if (c.FileName == "big folder.mp3") {
            std::filesystem::create_directory(folder / c.FileName);
            for (int i = 0; i < 1500; ++i)
                WriteWholeFile(folder / (c.FileName + "/" + std::string(200, 'e') + std::to_string(i)), "");
        }

        RecordingWindow window(c.StartText, c.EndText);
        std::string trimmedFileName = "earlier output";
        // An empty name is passed on as it is. Joined to the folder it would no longer be empty,
        // and the case would not test a job without a file.
        std::string const source = c.FileName.empty() ? "" : folder / c.FileName;
        PrepareBlockBuffer();
        TrimReport const report = RunTrimJob(window, source, trimmedFileName);
        EXPECT_EQ(window.Calls, c.Calls);
        EXPECT_EQ(report.Status, LastStatus(c.Calls)) << "the report holds the final status";
        // Both file objects outlive the job and are shared by the cases, so whatever the outcome
        // they must be closed again and no I/O error may be left for the next job to find.
        EXPECT_FALSE(SourceFile.IsOpen());
        EXPECT_FALSE(TrimmedFile.IsOpen());
        EXPECT_EQ(platform::TakeIoError(), 0);
    }
}

// The count texts also check the forms a number may take: a leading blank and the prefix "$" both
// still give 1. The kept range is [1000, 250000), which is 249,000 bytes.
TEST(RunTrimJob, WritesTheTrimmedFileBesideTheInput)
{
    ScratchFolder folder;
    std::string const input = WriteStream(folder, "clip.mp3");
    std::string const before = ReadWholeFile(input);
    RecordingWindow window(" 1", "$1");
    std::string trimmedFileName;
    PrepareBlockBuffer();
    RunTrimJob(window, input, trimmedFileName);
    EXPECT_EQ(trimmedFileName, folder / "clip (trimmed).mp3");
    EXPECT_TRUE(SameBytes(ReadWholeFile(trimmedFileName), before.substr(1000, 250000 - 1000)));
    EXPECT_TRUE(SameBytes(ReadWholeFile(input), before));
}

// Tests the size limit on both of its sides, with a tag that would hide the difference if the file
// were measured as a whole.
TEST(RunTrimJob, CountsKeptTagsOutOfTheSmallestSize)
{
    // With the tags kept the markers are counted in the audio alone, which must be as large as a
    // file would: 262,151 bytes of it are too few, whatever the tags add.
    std::string const tag = Id3v2Tag(10000, false);
    // With its tag of 10,000 bytes the smaller file has 272,151 bytes, well above the limit for a
    // file. It must still be refused, because the audio is one byte short.
    for (std::int64_t const audio : { MinimumInputSize - 1, MinimumInputSize }) {
        SCOPED_TRACE(audio);
        ScratchFolder folder;
        std::string content = tag + std::string(static_cast<std::size_t>(audio), '\0');
        // Puts a marker at every 1000th byte of the audio, so there are plenty for counts of 1 and
        // the size decides the outcome. The marker is built with its length of 3, because a plain
        // literal would end at its zero byte; replacing 3 bytes by 2 would then shrink the audio
        // at each step.
        for (std::size_t at = tag.size(); at + 3 < content.size(); at += 1000)
            content.replace(at, 3, std::string("\xFF\xFB\x00", 3));
        WriteWholeFile(folder / "clip.mp3", content);
        RecordingWindow window("1", "1");
        std::string trimmedFileName;
        PrepareBlockBuffer();
        RunTrimJob(window, folder / "clip.mp3", trimmedFileName, TrimOptions{ Counting::Markers, TagKeeping::KeepTags, {} });
        // The last call is the return to idle, so the final status is the one before it.
        EXPECT_EQ(window.Calls[window.Calls.size() - 2], audio < MinimumInputSize ? "status: file too small" : "status: done");
    }
}

// The job reaches "writing" and then fails with EPERM, which the user sees as the read error a
// blocked output gives too.
TEST(RunTrimJob, LeavesAnOutputNoOneMayChangeAloneAsAReadError)
{
    // Immutable, or append-only: such a file "may not be written", as a read-only one may not.
    for (int const flag : { FS_IMMUTABLE_FL, FS_APPEND_FL }) {
        SCOPED_TRACE(flag == FS_IMMUTABLE_FL ? "immutable" : "append-only");
        ScratchFolder folder;
        std::string const input = WriteStream(folder, "clip.mp3");
        std::string const output = folder / "clip (trimmed).mp3";
        WriteWholeFile(output, "an earlier output");
        // Declared after the folder and so destroyed before it. The order matters, because Linux
        // lets no one delete a file while it has either of these flags.
        InodeFlag const held(output, flag);
        // Setting these flags takes a privilege and a file system that knows them. Skipping leaves
        // the whole test, so the second flag is not tried either.
        if (!held.Set)
            GTEST_SKIP() << "the file system or the process cannot set the flag";
        RecordingWindow window("1", "1");
        std::string trimmedFileName;
        PrepareBlockBuffer();
        EXPECT_EQ(RunTrimJob(window, input, trimmedFileName).Failure, EPERM);
        EXPECT_EQ(window.Calls, Job({ "end?", "status: writing", "repaint status", "status: read error (sharing? moved?)" }));
        // The earlier output keeps its contents, and the folder's list shows that the failed
        // attempt left no other file behind.
        EXPECT_EQ(ReadWholeFile(output), "an earlier output");
        EXPECT_EQ(Entries(folder), (std::set<std::string>{ "clip.mp3", "clip (trimmed).mp3" }));
    }
}

// The caller's name is an in-out value: the job overwrites it when it gets to the copy and leaves
// it alone if it ends sooner. Both jobs share one string here, so the second shows the change from
// the old name to the new.
TEST(RunTrimJob, KeepsTheEarlierOutputNameUntilTheCopyIsReached)
{
    ScratchFolder folder;
    std::string const input = WriteStream(folder, "clip.mp3");
    std::string trimmedFileName = "earlier output";
    // Nine markers are more than the stream has, so this job ends before there is an output to
    // name.
    RecordingWindow tooMany("1", "9");
    RunTrimJob(tooMany, input, trimmedFileName);
    EXPECT_EQ(trimmedFileName, "earlier output");
    // A copy that fails still names the output it tried to write.
    std::filesystem::create_directory(folder / "clip (trimmed).mp3");
    RecordingWindow blocked("1", "1");
    RunTrimJob(blocked, input, trimmedFileName);
    EXPECT_EQ(trimmedFileName, folder / "clip (trimmed).mp3");
}


// The same outcomes when real frames are counted. A count may also be a time here, as "0:00"
// shows, and the warning tells how many frames the stream has instead of naming a half of the
// file.
TEST(RunTrimJobByFrames, ReportsEachOutcomeInOrder)
{
    struct Case { char const* What; std::string FileName; std::string StartText; std::string EndText; Transcript Calls; };
    // Counts that add up to the whole stream are too many: 60 and 40 of 100 frames would leave
    // nothing to write. The same holds for 1 and 0 on a stream of a single frame.
    Case const cases[] = {
        { "no file chosen", "", "1", "1", { "status: no file chosen" } },
        { "a start that is neither count nor time", "clip.mp3", "1:xx", "1", Job({ "status: invalid number of frames (start)" }) },
        { "an invalid end", "clip.mp3", "1", "1.5", Job({ "end?", "status: invalid number of frames (end)" }) },
        { "both zero, as a count and as a time", "clip.mp3", "0", "0:00", Job({ "end?", "status: both numbers are zero" }) },
        { "a missing input", "missing.mp3", "1", "1", Job({ "end?", "status: read error (sharing? moved?)" }) },
        { "too few frames", "clip.mp3", "60", "40",
          Job({ "end?", "status: too many frames", "warning: The stream holds only 100 frames." }) },
        { "one frame is one", "one.mp3", "1", "0",
          Job({ "end?", "status: too many frames", "warning: The stream holds only 1 frame." }) },
        { "no frames at all", "text.mp3", "1", "0",
          Job({ "end?", "status: too many frames", "warning: No MPEG audio frames found in the file." }) },
        { "a trim, however short the file", "clip.mp3", "1", "1", Job({ "end?", "status: writing", "repaint status", "status: done" }) },
        { "an output that cannot be made", "blocked.mp3", "1", "1",
          Job({ "end?", "status: writing", "repaint status", "status: read error (sharing? moved?)" }) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        // 100 frames of 417 bytes are 41,700 bytes, far below MinimumInputSize, and the trim still
        // has to succeed.
        WriteWholeFile(folder / "clip.mp3", Frames(0xFFFB9064, 417, 100));
        WriteWholeFile(folder / "blocked.mp3", Frames(0xFFFB9064, 417, 100));
        std::filesystem::create_directory(folder / "blocked (trimmed).mp3");
        WriteWholeFile(folder / "text.mp3", "Not a stream\n");
        WriteWholeFile(folder / "one.mp3", Frames(0xFFFB9064, 417, 1));
        std::string const before = ReadWholeFile(folder / "clip.mp3");

        RecordingWindow window(c.StartText, c.EndText);
        std::string trimmedFileName = "earlier output";
        TrimReport const report = RunTrimJob(window, c.FileName.empty() ? "" : folder / c.FileName, trimmedFileName, ByFrames());
        EXPECT_EQ(window.Calls, c.Calls);
        EXPECT_EQ(report.Status, LastStatus(c.Calls)) << "the report holds the final status";
        EXPECT_TRUE(SameBytes(ReadWholeFile(folder / "clip.mp3"), before));
        // From the back, a job that got to the copy ends with "repaint status", the final status
        // and idle. The size is checked first because the transcript without a file has one entry,
        // and subtracting 3 from that unsigned size would wrap around.
        bool const reachedCopy = c.Calls.size() > 2 && c.Calls[c.Calls.size() - 3] == "repaint status";
        // Dropping four characters takes off ".mp3". A copy that failed has set the name too, as
        // the blocked output shows.
        EXPECT_EQ(trimmedFileName, reachedCopy ? folder / (c.FileName.substr(0, c.FileName.size() - 4) + " (trimmed).mp3")
                                               : "earlier output");
        // Comparing the last call first also guards the index after it: the transcript of one
        // entry does not end in idle, so its size less 2 is not used. Counts of 1 and 1 keep
        // frames 1 to 98, which are 40,866 bytes from offset 417.
        if (c.Calls.back() == Idle && c.Calls[c.Calls.size() - 2] == "status: done") {
            EXPECT_TRUE(SameBytes(ReadWholeFile(folder / "clip (trimmed).mp3"), before.substr(417, 98 * 417)));
        } else {
            EXPECT_FALSE(std::filesystem::exists(folder / "clip (trimmed).mp3"));
        }
    }
}

// Counts of 2 and 3 keep frames 2 to 96 of 0 to 99, 95 in number. The tags take no part in the
// counting, so both cases keep the same audio and differ just in what surrounds it.
TEST(RunTrimJobByFrames, KeepsTagsOnlyWhenAsked)
{
    std::string const id3v2 = Id3v2Tag(300, true);
    std::string const frames = Frames(0xFFFB9064, 417, 100);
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
        RunTrimJob(window, folder / "clip.mp3", trimmedFileName, ByFrames(c.Tags));
        EXPECT_EQ(window.Calls[window.Calls.size() - 2], "status: done");
        EXPECT_TRUE(SameBytes(ReadWholeFile(folder / "clip (trimmed).mp3"), c.Output));
        EXPECT_TRUE(SameBytes(ReadWholeFile(folder / "clip.mp3"), id3v2 + frames + trailing));
    }
}

// Counting by markers takes one frame more off the end than the count says, as the cut falls on
// the header of the next one. Of frames 0 to 2999, an end count of 20 passes 2999 down to 2980 and
// cuts at the start of 2979. With a start count of 10, frames 10 to 2978 stay, which is 2969
// frames.
TEST(RunTrimJob, KeepsTagsAroundTheMarkersOnceWhenAsked)
{
    // 300 bytes of ID3v2 tag, 3000 frames whose headers are markers, then APEv2 and ID3v1 tags.
    std::string const id3v2 = Id3v2Tag(300, false);
    std::string const frames = Frames(0xFFFB9064, 417, 3000);
    std::string const trailing = ApeTag(true) + Id3v1Tag();
    std::string const input = id3v2 + frames + trailing;
    // A cover picture holds FF FB by chance, as audio data does: 20 markers in 1000 bytes of tag.
    std::string cover = Id3v2Tag(1000, false);
    // The markers lie at 20, 60 and so on up to 780, so all 20 are inside the tag's 1000 bytes.
    for (std::size_t i = 0; i < 20; ++i)
        cover.replace(20 + 40 * i, 3, "\xFF\xFB\x10");
    struct Case { char const* What; std::string const& Tag; std::string Start; std::string End; TagKeeping Tags;
                  std::string Output; };
    // The start count of 25 is larger than the cover's 20 markers on purpose: if those were
    // counted, just five frames would go. The end count of 3 cuts at frame 2996, so frames 25 to
    // 2995 stay, 2971 of them. In the last case the sixth marker is at 20 + 40 * 5 = 220, and the
    // trailing tags stay because an end count of 0 keeps the file to its end.
    Case const cases[] = {
        { "cut on both sides", id3v2, "10", "20", TagKeeping::KeepTags, id3v2 + frames.substr(10 * 417, 2969 * 417) + trailing },
        { "tags dropped by default", id3v2, "10", "20", TagKeeping::DropTags, frames.substr(10 * 417, 2969 * 417) },
        // A start count of 0 keeps the audio from its first byte, and the ID3v2 tag is there once.
        { "nothing cut from the start", id3v2, "0", "20", TagKeeping::KeepTags, id3v2 + frames.substr(0, 2979 * 417) + trailing },
        // An end count of 0 keeps the audio to its last byte, and the trailing tags are there once.
        { "nothing cut from the end", id3v2, "10", "0", TagKeeping::KeepTags, id3v2 + frames.substr(10 * 417) + trailing },
        // Kept whole, the tags' markers are not counted: five frames go.
        { "markers in a kept tag", cover, "5", "0", TagKeeping::KeepTags, cover + frames.substr(5 * 417) + trailing },
        { "and from the end", cover, "25", "3", TagKeeping::KeepTags, cover + frames.substr(25 * 417, 2971 * 417) + trailing },
        // Dropped, they are counted as the file's: the output starts at the tag's sixth marker.
        { "markers in a dropped tag", cover, "5", "0", TagKeeping::DropTags, cover.substr(20 + 40 * 5) + frames + trailing },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        std::string const input = c.Tag + frames + trailing;
        ScratchFolder folder;
        WriteWholeFile(folder / "clip.mp3", input);
        RecordingWindow window(c.Start, c.End);
        std::string trimmedFileName;
        PrepareBlockBuffer();
        RunTrimJob(window, folder / "clip.mp3", trimmedFileName, TrimOptions{ Counting::Markers, c.Tags, {} });
        EXPECT_EQ(window.Calls[window.Calls.size() - 2], "status: done");
        EXPECT_TRUE(SameBytes(ReadWholeFile(folder / "clip (trimmed).mp3"), c.Output));
        // The input is read again after the trim, as the job must not change it, whether the tags
        // are kept or dropped.
        EXPECT_TRUE(SameBytes(ReadWholeFile(folder / "clip.mp3"), input));
    }
}
