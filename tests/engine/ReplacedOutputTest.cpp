#include "engine/FrameMarkerScan.h"
#include "engine/TrimmedCopy.h"
#include "tests/support/CopyFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(WriteTrimmedCopy, ReplacesWhatIsAtTheOutputNameWithoutWritingThroughIt)
{
    enum class Before { LongerFile, ShorterFile, SymbolicLink, HardLink };
    struct Case { char const* What; Before Kind; };
    Case const cases[] = {
        { "a longer file: none of its tail stays", Before::LongerFile },
        { "a shorter file", Before::ShorterFile },
        { "a symbolic link to another file", Before::SymbolicLink },
        { "a second name of another file", Before::HardLink },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        std::string const input = PatternedInput(folder);
        std::string const before = ReadWholeFile(input);
        std::string const output = folder / "clip (trimmed).mp3";
        std::string const other = folder / "other.mp3";
        std::string const others(400000, 'o');
        WriteWholeFile(other, others);
        switch (c.Kind) {
        case Before::LongerFile: WriteWholeFile(output, std::string(500000, 'x')); break;
        case Before::ShorterFile: WriteWholeFile(output, "xyz"); break;
        case Before::SymbolicLink: std::filesystem::create_symlink(other, output); break;
        case Before::HardLink: std::filesystem::create_hard_link(other, output); break;
        }
        ASSERT_EQ(WriteTrimmedCopy(input, output, 1001, 250000), CopyOutcome::CopyDone);
        EXPECT_FALSE(std::filesystem::is_symlink(output));
        EXPECT_TRUE(SameBytes(ReadWholeFile(output), before.substr(1001, 250000 - 1001)));
        EXPECT_TRUE(SameBytes(ReadWholeFile(other), others));
        EXPECT_TRUE(SameBytes(ReadWholeFile(input), before));
        ExpectBothClosed();
    }
}

TEST(WriteTrimmedCopy, AFailedCopyOverALongerFileLeavesOnlyWhatItWrote)
{
    struct Case { char const* What; bool InputGone; std::int64_t StartCut; std::int64_t EndCut; CopyOutcome Outcome; std::int64_t Kept; };
    Case const cases[] = {
        { "the input cannot be opened again", true, 1000, 2000, CopyOutcome::CopyAccessFailed, 0 },
        { "the input ends before the end cut", false, 1000, PatternedInputSize + 10, CopyOutcome::CopyAccessFailed, PatternedInputSize - 1000 },
        { "crossing cut points", false, 200000, 100000, CopyOutcome::CopyFinishFailed, PatternedInputSize - 200000 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        std::string const input = PatternedInput(folder);
        std::string const before = ReadWholeFile(input);
        std::string const output = folder / "clip (trimmed).mp3";
        WriteWholeFile(output, std::string(500000, 'x'));
        if (c.InputGone)
            std::filesystem::rename(input, folder / "moved.mp3");
        EXPECT_EQ(WriteTrimmedCopy(input, output, c.StartCut, c.EndCut), c.Outcome);
        EXPECT_TRUE(SameBytes(ReadWholeFile(output),
                              before.substr(static_cast<std::size_t>(c.StartCut), static_cast<std::size_t>(c.Kept))));
        ExpectBothClosed();
    }
}

TEST(WriteTrimmedCopy, CopiesBlockByBlockWhereTheKernelCannot)
{
    // A device can be neither mapped nor copied by copy_file_range: the copy goes through BlockBuffer.
    ScratchFolder folder;
    std::string const output = folder / "zero (trimmed).mp3";
    PrepareBlockBuffer(); // 0xFF everywhere: a block written past what was read would show
    ASSERT_EQ(WriteTrimmedCopy("/dev/zero", output, 1000, 200001), CopyOutcome::CopyDone);
    EXPECT_TRUE(SameBytes(ReadWholeFile(output), std::string(199001, '\0')));
    ExpectBothClosed();
}
