#include "engine/FrameMarkerScan.h"
#include "engine/TrimmedCopy.h"
#include "tests/support/CopyFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

TEST(MakeTrimmedFileName, PutsTheMarkBeforeTheExtension)
{
    struct Case { std::string Input; std::string Output; bool ExtensionSplit; };
    Case const cases[] = {
        { "/v/clip.mp3", "/v/clip (trimmed).mp3", true },
        { "/v/a.b.mp3", "/v/a.b (trimmed).mp3", true },
        { "clip.mp3", "clip (trimmed).mp3", true },
        { "/v/clip", "/v/clip (trimmed).", false },
        { "/v/clip.", "/v/clip. (trimmed).", false },     // a final dot is never looked at
        { "/v/a.b.", "/v/a (trimmed).b.", true },
        { "/rec.old/clip", "/rec.old/clip (trimmed).", false }, // a folder's dot stays in the folder
        { "/home/u/.local/clip.mp3", "/home/u/.local/clip (trimmed).mp3", true },
        { "/v/.mp3", "/v/ (trimmed).mp3", true },
        { "x", "x (trimmed).", false },
        { "", " (trimmed).", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.Input);
        TrimmedName const name = MakeTrimmedFileName(c.Input);
        EXPECT_EQ(name.FileName, c.Output);
        EXPECT_EQ(name.ExtensionSplit, c.ExtensionSplit);
    }
}

TEST(WriteTrimmedCopy, WritesExactlyTheRangeBetweenTheCuts)
{
    struct Case { char const* What; std::int64_t StartCut; std::int64_t EndCut; };
    Case const cases[] = {
        { "a cut inside the file", 1000, 200000 },
        { "equal cuts give an empty output", 5000, 5000 },
        { "end at the input's end", 1234, PatternedInputSize },
        { "a tail of exactly two blocks", PatternedInputSize - 131072, PatternedInputSize },
        { "a tail of two blocks cut short", PatternedInputSize - 131072, PatternedInputSize - 1 },
        { "the whole input", 0, PatternedInputSize },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        std::string const input = PatternedInput(folder);
        std::string const before = ReadWholeFile(input);
        std::string const output = folder / "clip (trimmed).mp3";
        PrepareBlockBuffer();
        ASSERT_EQ(WriteTrimmedCopy(input, output, c.StartCut, c.EndCut), CopyOutcome::CopyDone);
        EXPECT_TRUE(SameBytes(ReadWholeFile(output), before.substr(static_cast<std::size_t>(c.StartCut),
                                                       static_cast<std::size_t>(c.EndCut - c.StartCut))));
        EXPECT_TRUE(SameBytes(ReadWholeFile(input), before));
        ExpectBothClosed();
    }
}

TEST(WriteTrimmedCopy, ReplacesAnExistingOutput)
{
    ScratchFolder folder;
    std::string const input = PatternedInput(folder);
    std::string const output = folder / "clip (trimmed).mp3";
    WriteWholeFile(output, std::string(400000, 'x'));
    ASSERT_EQ(WriteTrimmedCopy(input, output, 10, 20), CopyOutcome::CopyDone);
    EXPECT_TRUE(SameBytes(ReadWholeFile(output), ReadRange(input, 10, 20)));
}

TEST(WriteTrimmedCopy, CrossingCutsKeepOnlyInputBytes)
{
    ScratchFolder folder;
    std::string const input = PatternedInput(folder);
    std::string const output = folder / "clip (trimmed).mp3";
    // The buffer holds 0xFF from an earlier job; none of it may reach the output.
    PrepareBlockBuffer();
    ASSERT_EQ(WriteTrimmedCopy(input, output, 200000, 100000), CopyOutcome::CopyFinishFailed);
    EXPECT_TRUE(SameBytes(ReadWholeFile(output), ReadRange(input, 200000, PatternedInputSize)));
    ExpectBothClosed();
}

TEST(WriteTrimmedCopy, GivesUpWithoutTouchingTheInput)
{
    ScratchFolder folder;
    std::string const input = PatternedInput(folder);
    std::string const before = ReadWholeFile(input);
    std::filesystem::create_hard_link(input, folder / "hard link.mp3");
    std::filesystem::create_symlink(input, folder / "symbolic link.mp3");
    std::filesystem::create_directory(folder / "a folder.mp3");
    ASSERT_EQ(::mkfifo((folder / "a fifo.mp3").c_str(), 0600), 0);

    struct Case { char const* What; std::string Input; std::string Output; std::int64_t EndCut; bool OutputLeft; };
    Case const cases[] = {
        { "the output folder is missing", input, folder / "no such folder/clip (trimmed).mp3", 2000, false },
        { "the output is a folder", input, folder / "a folder.mp3", 2000, true },
        { "the output is a FIFO, which would take the bytes away", input, folder / "a fifo.mp3", 2000, true },
        { "the output is the input", input, input, 2000, true },
        { "the output is a hard link to the input", input, folder / "hard link.mp3", 2000, true },
        { "the output is a symbolic link to the input", input, folder / "symbolic link.mp3", 2000, true },
        { "the input cannot be opened again", folder / "gone.mp3", folder / "gone (trimmed).mp3", 2000, true },
        { "the input ends before the end cut", input, folder / "short (trimmed).mp3", PatternedInputSize + 10, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(WriteTrimmedCopy(c.Input, c.Output, 1000, c.EndCut), CopyOutcome::CopyAccessFailed);
        EXPECT_EQ(std::filesystem::exists(c.Output), c.OutputLeft); // an output, once made, is never deleted
        EXPECT_TRUE(SameBytes(ReadWholeFile(input), before));
        ExpectBothClosed();
    }
    EXPECT_EQ(std::filesystem::file_size(folder / "gone (trimmed).mp3"), 0u);
    // What could be copied before the input ran out stays.
    EXPECT_TRUE(SameBytes(ReadWholeFile(folder / "short (trimmed).mp3"), before.substr(1000)));
}
