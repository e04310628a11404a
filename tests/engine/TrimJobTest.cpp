#include "engine/FrameMarkerScan.h"
#include "engine/TrimJob.h"
#include "engine/TrimmedCopy.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using Transcript = std::vector<std::string>;

// Markers at 100, 1000 and 2000 near the start and 250000 and 260000 near the end.
constexpr std::int64_t Size = MinimumInputSize;

std::string WriteStream(ScratchFolder const& folder, std::string const& name)
{
    return WriteInput(folder, Size, { 100, 1000, 2000, 250000, 260000 }, name);
}

} // namespace

TEST(RunTrimJob, ReportsEachOutcomeInOrder)
{
    struct Case {
        char const* What;
        std::string FileName; // inside the scratch folder; "" for none chosen
        std::string StartText;
        std::string EndText;
        Transcript Calls;
    };
    std::string const head[] = { Busy, "status: processing", "repaint window", "start?" };
    auto job = [&](std::initializer_list<std::string> rest) {
        Transcript calls(std::begin(head), std::end(head));
        calls.insert(calls.end(), rest);
        calls.push_back(Idle);
        return calls;
    };
    Case const cases[] = {
        { "no file chosen touches nothing else", "", "1", "1", { "status: no file chosen" } },
        { "an invalid start is reported before the end is read", "clip.mp3", "x", "y",
          job({ "status: invalid number of frames (start)" }) },
        { "an invalid end", "clip.mp3", "1", "1.5", job({ "end?", "status: invalid number of frames (end)" }) },
        { "both counts zero in any form", "clip.mp3", "00", "0x0", job({ "end?", "status: both numbers are zero" }) },
        { "a missing input", "missing.mp3", "1", "1", job({ "end?", "status: read error (sharing? moved?)" }) },
        { "a small input", "small.mp3", "1", "0", job({ "end?", "status: file too small" }) },
        // On ext4 its list of entries takes more than MinimumInputSize bytes, and reads fail.
        { "a folder is no file, however big", "big folder.mp3", "1", "1", job({ "end?", "status: file too small" }) },
        { "too many frames at the end warn after the status", "clip.mp3", "1", "9",
          job({ "end?", "status: too many frames",
                "warning: Not that many frames found in the second half of the file." }) },
        { "too many frames at the start", "clip.mp3", "9", "1",
          job({ "end?", "status: too many frames",
                "warning: Not that many frames found in the first half of the file." }) },
        { "a trim with an extension shows writing", "clip.mp3", "1", "1",
          job({ "end?", "status: writing", "repaint status", "status: done" }) },
        { "a trim without an extension stays on processing", "clip", "1", "1", job({ "end?", "status: done" }) },
        { "an output that cannot be created", "blocked.mp3", "1", "1",
          job({ "end?", "status: writing", "repaint status", "status: read error (sharing? moved?)" }) },
        { "crossing cut points", "crossing.mp3", "1", "1",
          job({ "end?", "status: writing", "repaint status", "status: write error" }) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        WriteStream(folder, "clip.mp3");
        WriteStream(folder, "clip");
        WriteStream(folder, "blocked.mp3");
        std::filesystem::create_directory(folder / "blocked (trimmed).mp3");
        WriteInput(folder, Size, { 140000, 150000 }, "crossing.mp3");
        WriteInput(folder, Size - 1, { 100, 1000 }, "small.mp3");
        if (c.FileName == "big folder.mp3") {
            std::filesystem::create_directory(folder / c.FileName);
            for (int i = 0; i < 1500; ++i)
                WriteWholeFile(folder / (c.FileName + "/" + std::string(200, 'e') + std::to_string(i)), "");
        }

        RecordingWindow window(c.StartText, c.EndText);
        std::string trimmedFileName = "earlier output";
        std::string const source = c.FileName.empty() ? "" : folder / c.FileName;
        PrepareBlockBuffer();
        RunTrimJob(window, source, trimmedFileName);
        EXPECT_EQ(window.Calls, c.Calls);
        EXPECT_FALSE(SourceFile.IsOpen());
        EXPECT_FALSE(TrimmedFile.IsOpen());
        EXPECT_EQ(platform::TakeIoError(), 0);
    }
}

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

TEST(RunTrimJob, KeepsTheEarlierOutputNameUntilTheCopyIsReached)
{
    ScratchFolder folder;
    std::string const input = WriteStream(folder, "clip.mp3");
    std::string trimmedFileName = "earlier output";
    RecordingWindow tooMany("1", "9");
    RunTrimJob(tooMany, input, trimmedFileName);
    EXPECT_EQ(trimmedFileName, "earlier output");
    // A copy that fails still names the output it tried to write.
    std::filesystem::create_directory(folder / "clip (trimmed).mp3");
    RecordingWindow blocked("1", "1");
    RunTrimJob(blocked, input, trimmedFileName);
    EXPECT_EQ(trimmedFileName, folder / "clip (trimmed).mp3");
}
