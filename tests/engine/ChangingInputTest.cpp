#include "engine/FrameMarkerScan.h"
#include "engine/TrimmedCopy.h"
#include "tests/support/CopyFixtures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

// The input changes between the scan and the copy: another program still writing it, cutting it,
// or saving a new version by renaming it over the old name. The cut points belong to the file that
// was scanned: any other content gets none of them, and the name keeps what it held.
TEST(WriteTrimmedCopy, RefusesAnInputChangedSinceTheScan)
{
    enum class Change { Resize, Touch, RewriteKeepingTheTime, ReplaceByRename, ReplaceByFolder };
    struct Case { char const* What; Change How; std::int64_t NewSize; };
    Case const cases[] = {
        { "grown", Change::Resize, MinimumInputSize + 100000 },
        { "shrunk to the end cut", Change::Resize, 250000 },
        { "emptied", Change::Resize, 0 },
        { "rewritten in place, size unchanged", Change::Touch, 0 },
        // As a tagger that keeps file times does: only the change time tells.
        { "rewritten in place, its modification time put back", Change::RewriteKeepingTheTime, 0 },
        { "replaced by a renamed new version of the same size", Change::ReplaceByRename, 0 },
        { "replaced by a folder", Change::ReplaceByFolder, 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        std::string const input = WriteInput(folder, MinimumInputSize, { 100, 1000, 250000, 260000 });
        std::string const output = folder / "input (trimmed).mp3";
        WriteWholeFile(output, "an earlier output");
        PrepareBlockBuffer();
        CutPoints cuts;
        int failure = 0;
        ASSERT_EQ(FindCutPoints(input, 1, 1, cuts, failure), CutSearchOutcome::CutsFound);
        ASSERT_EQ(cuts.StartCut, 1000);
        ASSERT_EQ(cuts.EndCut, 250000);

        switch (c.How) {
        case Change::Resize:
            std::filesystem::resize_file(input, static_cast<std::uintmax_t>(c.NewSize));
            break;
        case Change::Touch:
            std::filesystem::last_write_time(input, std::filesystem::last_write_time(input) - std::chrono::seconds(5));
            break;
        case Change::RewriteKeepingTheTime: {
            auto const modified = std::filesystem::last_write_time(input);
            std::fstream file(input, std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(5000);
            file.write("\xFF\xFB\x00", 3);
            file.close();
            std::filesystem::last_write_time(input, modified);
            break;
        }
        case Change::ReplaceByRename:
            WriteInput(folder, MinimumInputSize, { 100, 2000, 240000, 260000 }, "new.mp3");
            std::filesystem::rename(folder / "new.mp3", input);
            break;
        case Change::ReplaceByFolder:
            std::filesystem::remove(input);
            std::filesystem::create_directory(input);
            break;
        }

        failure = 0;
        EXPECT_EQ(WriteTrimmedCopy(input, output, cuts, failure), CopyOutcome::CopyAccessFailed);
        EXPECT_EQ(failure, platform::InputChangedError);
        EXPECT_EQ(ReadWholeFile(output), "an earlier output");
        EXPECT_EQ(Entries(folder), (std::set<std::string>{ "input.mp3", "input (trimmed).mp3" }));
        EXPECT_FALSE(SourceFile.IsOpen());
        EXPECT_FALSE(TrimmedFile.IsOpen());
        EXPECT_EQ(platform::TakeIoError(), 0);
    }
}
