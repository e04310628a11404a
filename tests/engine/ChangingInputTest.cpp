#include "engine/FrameMarkerScan.h"
#include "engine/TrimmedCopy.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

// The input changes between the scan and the copy: another program still writing it, or cutting it.
TEST(WriteTrimmedCopy, CopiesAnInputChangedSinceTheScanOnlyWhileItHoldsTheRange)
{
    enum class Change { Resize, ReplaceByFolder };
    struct Case { char const* What; Change How; std::int64_t NewSize; CopyOutcome Outcome; std::int64_t OutputSize; };
    // The scan finds StartCut 1000 and EndCut 250000.
    Case const cases[] = {
        { "grown", Change::Resize, MinimumInputSize + 100000, CopyOutcome::CopyDone, 249000 },
        { "shrunk to the end cut", Change::Resize, 250000, CopyOutcome::CopyDone, 249000 },
        { "shrunk a byte below the end cut", Change::Resize, 249999, CopyOutcome::CopyAccessFailed, 248999 },
        { "shrunk to the start cut", Change::Resize, 1000, CopyOutcome::CopyAccessFailed, 0 },
        { "emptied", Change::Resize, 0, CopyOutcome::CopyAccessFailed, 0 },
        { "replaced by a folder", Change::ReplaceByFolder, 0, CopyOutcome::CopyAccessFailed, 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        std::string const input = WriteInput(folder, MinimumInputSize, { 100, 1000, 250000, 260000 });
        std::string const output = folder / "input (trimmed).mp3";
        std::string const scanned = ReadWholeFile(input);
        PrepareBlockBuffer();
        CutPoints cuts;
        ASSERT_EQ(FindCutPoints(input, 1, 1, cuts), CutSearchOutcome::CutsFound);
        ASSERT_EQ(cuts.StartCut, 1000);
        ASSERT_EQ(cuts.EndCut, 250000);

        if (c.How == Change::Resize) {
            std::filesystem::resize_file(input, static_cast<std::uintmax_t>(c.NewSize));
        } else {
            std::filesystem::remove(input);
            std::filesystem::create_directory(input);
        }
        std::string const changed = c.How == Change::Resize ? ReadWholeFile(input) : "";

        EXPECT_EQ(WriteTrimmedCopy(input, output, cuts.StartCut, cuts.EndCut), c.Outcome);
        EXPECT_TRUE(SameBytes(ReadWholeFile(output), scanned.substr(1000, static_cast<std::size_t>(c.OutputSize))));
        if (c.How == Change::Resize) {
            EXPECT_TRUE(SameBytes(ReadWholeFile(input), changed));
        }
        EXPECT_FALSE(SourceFile.IsOpen());
        EXPECT_FALSE(TrimmedFile.IsOpen());
        EXPECT_EQ(platform::TakeIoError(), 0);
    }
}
