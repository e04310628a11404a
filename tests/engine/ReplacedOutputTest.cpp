/*
 * Checks what WriteTrimmedCopy does to a file or link that already has the output name. A copy
 * that succeeds replaces the name itself, so a file reached through a link keeps its bytes; a copy
 * that fails leaves the old content and the kind of link as they were. The tests set up the
 * folder, run one copy and then compare the output, the other file and the input byte for byte.
 * The last test copies from a device instead of a regular file.
 */
#include "engine/FrameMarkerScan.h"
#include "engine/TrimmedCopy.h"
#include "tests/support/CopyFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(WriteTrimmedCopy, ReplacesWhatIsAtTheOutputNameWithoutWritingThroughIt)
{
    enum class Before { LongerFile, ShorterFile, SymbolicLink, HardLink };
    struct Case { char const* What; Before Kind; };
    // The copy is 250000 - 1001 = 248999 bytes long, between the two plain files of 500000 and 3
    // bytes, so both a leftover tail and a missing end would show.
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
        // With either link, opening the output name for writing would reach other.mp3, whose
        // 400000 bytes of 'o' are compared after the copy.
        switch (c.Kind) {
        case Before::LongerFile: WriteWholeFile(output, std::string(500000, 'x')); break;
        case Before::ShorterFile: WriteWholeFile(output, "xyz"); break;
        case Before::SymbolicLink: std::filesystem::create_symlink(other, output); break;
        case Before::HardLink: std::filesystem::create_hard_link(other, output); break;
        }
        int failure = 0;
        ASSERT_EQ(WriteTrimmedCopy(input, output, CutsIn(input, 1001, 250000), failure), CopyOutcome::CopyDone);
        EXPECT_FALSE(std::filesystem::is_symlink(output));
        EXPECT_TRUE(SameBytes(ReadWholeFile(output), before.substr(1001, 250000 - 1001)));
        EXPECT_TRUE(SameBytes(ReadWholeFile(other), others));
        EXPECT_TRUE(SameBytes(ReadWholeFile(input), before));
        ExpectBothClosed();
    }
}

TEST(WriteTrimmedCopy, AFailedCopyLeavesWhatWasAtTheNameWhole)
{
    enum class Before { File, SymbolicLink, HardLink };
    struct Case { char const* What; bool InputGone; std::int64_t StartCut; std::int64_t EndCut; CopyOutcome Outcome; };
    Case const failures[] = {
        { "the input cannot be opened again", true, 1000, 2000, CopyOutcome::CopyAccessFailed },
        { "the input ends before the end cut", false, 1000, PatternedInputSize + 10, CopyOutcome::CopyAccessFailed },
        { "crossing cut points", false, 200000, 100000, CopyOutcome::CopyFinishFailed },
    };
    for (Before const before : { Before::File, Before::SymbolicLink, Before::HardLink }) {
        for (auto const& c : failures) {
            SCOPED_TRACE(testing::Message() << c.What << ", " << static_cast<int>(before));
            ScratchFolder folder;
            std::string const input = PatternedInput(folder);
            // The cut points are taken while the input is still at its name; the rename below
            // comes after, so it is the copy that meets the missing file.
            CutPoints const cuts = CutsIn(input, c.StartCut, c.EndCut);
            std::string const output = folder / "clip (trimmed).mp3";
            std::string const other = folder / "other.mp3";
            WriteWholeFile(other, std::string(500000, 'o'));
            switch (before) {
            case Before::File: WriteWholeFile(output, std::string(500000, 'x')); break;
            // A relative target is resolved from the folder that holds the link, so this reaches
            // the other.mp3 beside it.
            case Before::SymbolicLink: std::filesystem::create_symlink("other.mp3", output); break;
            case Before::HardLink: std::filesystem::create_hard_link(other, output); break;
            }
            if (c.InputGone)
                std::filesystem::rename(input, folder / "moved.mp3");
            int failure = 0;
            EXPECT_EQ(WriteTrimmedCopy(input, output, cuts, failure), c.Outcome);
            EXPECT_EQ(std::filesystem::is_symlink(output), before == Before::SymbolicLink);
            // Through either link the output name reads other.mp3, hence 'o'; the plain file holds
            // 'x'. Both are 500000 bytes long, so a shortened file would show as well.
            EXPECT_TRUE(SameBytes(ReadWholeFile(output), std::string(500000, before == Before::File ? 'x' : 'o')));
            EXPECT_EQ(Entries(folder).size(), 3u); // the input, other.mp3 and the output, nothing temporary
            ExpectBothClosed();
        }
    }
}

TEST(WriteTrimmedCopy, CopiesBlockByBlockWhereTheKernelCannot)
{
    // A device can be neither mapped nor copied by copy_file_range: the copy goes through BlockBuffer.
    ScratchFolder folder;
    std::string const output = folder / "zero (trimmed).mp3";
    int failure = 0;
    PrepareBlockBuffer(); // 0xFF everywhere: a block written past what was read would show
    ASSERT_EQ(WriteTrimmedCopy("/dev/zero", output, CutsIn("/dev/zero", 1000, 200001), failure), CopyOutcome::CopyDone);
    // 200001 - 1000 = 199001 bytes, more than three blocks of 65536, so the copy has to go round
    // several times and end on a partial block.
    EXPECT_TRUE(SameBytes(ReadWholeFile(output), std::string(199001, '\0')));
    ExpectBothClosed();
}
