/*
 * Tests FindCutPoints on whole files that are zeros except for markers at chosen positions, and
 * IsFrameMarkerAt at the end of a block. The start cut is found by scanning forward from the first
 * byte and the end cut by scanning backward from the last, both in blocks of 65536 bytes, so many
 * positions are chosen to fall on or beside a block's edge. The scans share BlockBuffer and
 * SourceFile, which is why the buffer is prepared before a scan and the file is checked to be
 * closed afterwards.
 */
#include "engine/FrameMarkerScan.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <cstring>
#include <vector>

namespace {

// With the smallest input, 262152 bytes (HalfSize 131076), the forward scan reads the blocks at
// 0, 65536, 131072 and 196608; the backward scan those at 196616, 131080 and 65544.
constexpr std::int64_t Size = MinimumInputSize;

// One input and the result expected for it. StartCut is the first byte kept and EndCut the first
// byte no longer kept; both are compared only when Outcome is CutsFound.
struct ScanCase {
    char const* What;
    std::vector<std::int64_t> Markers;
    std::int32_t StartCount;
    std::int32_t EndCount;
    CutSearchOutcome Outcome;
    std::int64_t StartCut;
    std::int64_t EndCut;
};

// Writes a file of zeros with FF FB at each position. The zero that follows makes it a marker, so
// positions must lie at least two bytes apart and leave room for both bytes before the end.
std::string WriteMarkers(ScratchFolder const& folder, std::int64_t size, std::vector<std::int64_t> const& markers)
{
    std::string content(static_cast<std::size_t>(size), '\0');
    for (std::int64_t position : markers) {
        content[static_cast<std::size_t>(position)] = '\xFF';
        content[static_cast<std::size_t>(position) + 1] = '\xFB';
    }
    std::string const name = folder / "input.mp3";
    WriteWholeFile(name, content);
    return name;
}

// SourceFile is shared, so a search must close it on success and failure alike, and must leave no
// I/O error behind for a later caller to take as its own.
void ExpectNothingLeftOpen()
{
    EXPECT_FALSE(SourceFile.IsOpen());
    EXPECT_EQ(platform::TakeIoError(), 0);
}

} // namespace

TEST(FindCutPoints, FindsTheCutPointsOfEachCase)
{
    using enum CutSearchOutcome;
    // Positions follow from the block starts: 196616 + 65533 = 262149 is the last place a whole
    // marker fits, as its third byte is the file's last, 262151. Forward, the last block ends at
    // 262143, so a marker at 262145 goes unseen. CutsFound does not promise that StartCut lies
    // before EndCut: with markers at 140000 and 150000 and counts of 1, each scan skips the marker
    // the other one chooses.
    ScanCase const cases[] = {
        { "start count N takes the (N+1)-th marker", { 10, 20, 30, 40 }, 2, 0, CutsFound, 30, Size },
        { "end count M takes the (M+1)-th marker from the end", { 200000, 210000, 220000, 230000 }, 0, 2, CutsFound, 0, 210000 },
        { "forward offset 0 is seen", { 0, 100 }, 1, 0, CutsFound, 100, Size },
        { "forward offset 65533 is seen", { 100, 65533, 70000 }, 1, 0, CutsFound, 65533, Size },
        { "forward offset 65534 straddles the block end", { 100, 65534, 70000 }, 1, 0, CutsFound, 70000, Size },
        { "forward offset 65535 straddles the block end", { 100, 65535, 70000 }, 1, 0, CutsFound, 70000, Size },
        { "backward offset 0 is never seen", { 190000, 196616, 250000 }, 0, 1, CutsFound, 0, 190000 },
        { "backward offset 1 is seen", { 190000, 196617, 250000 }, 0, 1, CutsFound, 0, 196617 },
        { "backward offset 65533 is seen", { 200000, 230000, 262149 }, 0, 1, CutsFound, 0, 230000 },
        { "backward offset 65534 straddles the block end", { 200000, 230000, 262150 }, 0, 1, CutsFound, 0, 200000 },
        { "the last forward block starts past the middle", { 100, 196708 }, 1, 0, CutsFound, 196708, Size },
        { "nothing past the last forward block is seen", { 100, 262145 }, 1, 0, TooFewStartMarkers, 0, 0 },
        { "the lowest backward block reaches below the middle", { 65545, 250000 }, 0, 1, CutsFound, 0, 65545 },
        { "nothing below the lowest backward block is seen", { 65544, 250000 }, 0, 1, TooFewEndMarkers, 0, 0 },
        { "both counts too large report only the end", { 100 }, 5, 5, TooFewEndMarkers, 0, 0 },
        { "cut points may cross", { 140000, 150000 }, 1, 1, CutsFound, 150000, 140000 },
        { "both cuts in one run", { 100, 1000, 2000, 250000, 260000 }, 1, 1, CutsFound, 1000, 250000 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        std::string const input = WriteMarkers(folder, Size, c.Markers);
        PrepareBlockBuffer();
        CutPoints cuts;
        int failure = 0;
        // The outcome is settled first, because the cut points mean nothing to this test after any
        // other result.
        ASSERT_EQ(FindCutPoints(input, c.StartCount, c.EndCount, cuts, failure), c.Outcome);
        if (c.Outcome == CutsFound) {
            EXPECT_EQ(cuts.StartCut, c.StartCut);
            EXPECT_EQ(cuts.EndCut, c.EndCut);
        }
        ExpectNothingLeftOpen();
    }
}

TEST(FindCutPoints, TellsAMarkerByItsThirdByte)
{
    ScratchFolder folder;
    std::string content(static_cast<std::size_t>(Size), '\0');
    // FF FB FF at 100 is no marker; FF FB FB at 200 is one; FF FF FB 00 at 300 holds one at 301.
    std::memcpy(&content[100], "\xFF\xFB\xFF", 3);
    std::memcpy(&content[200], "\xFF\xFB\xFB", 3);
    // The FF at 300 is followed by another FF and fails, but the one at 301 starts a marker with
    // the zero at 303 as its third byte. A search that skipped ahead after the first failure would
    // miss it.
    std::memcpy(&content[300], "\xFF\xFF\xFB", 3);
    std::memcpy(&content[400], "\xFF\xFB\x00", 3);
    std::string const input = folder / "input.mp3";
    WriteWholeFile(input, content);
    PrepareBlockBuffer();
    CutPoints cuts;
    int failure = 0;
    ASSERT_EQ(FindCutPoints(input, 2, 0, cuts, failure), CutSearchOutcome::CutsFound);
    EXPECT_EQ(cuts.StartCut, 400); // 200 and 301 skipped; 100 would make this 301
}

TEST(FindCutPoints, RefusesInputsBelowTheMinimumSize)
{
    ScratchFolder folder;
    struct Case { std::int64_t Size; CutSearchOutcome Outcome; };
    // 262151 and 262152 lie on either side of the minimum size, which is itself accepted.
    for (auto const& c : { Case{ 0, CutSearchOutcome::InputTooSmall }, Case{ 262151, CutSearchOutcome::InputTooSmall },
                           Case{ 262152, CutSearchOutcome::CutsFound } }) {
        SCOPED_TRACE(testing::Message() << "size " << c.Size);
        std::string const input = WriteMarkers(folder, c.Size, {});
        CutPoints cuts;
        int failure = 0;
        EXPECT_EQ(FindCutPoints(input, 0, 0, cuts, failure), c.Outcome); // counts 0 read nothing but the size
        ExpectNothingLeftOpen();
    }
}

TEST(FindCutPoints, ZeroCountsCutAtTheEdges)
{
    ScratchFolder folder;
    std::string const input = WriteMarkers(folder, Size + 5, { 80000, 250000 });
    PrepareBlockBuffer();
    CutPoints cuts;
    int failure = 0;
    ASSERT_EQ(FindCutPoints(input, 0, 1, cuts, failure), CutSearchOutcome::CutsFound);
    EXPECT_EQ(cuts.StartCut, 0);
    EXPECT_EQ(cuts.EndCut, 80000);
    // Uses the same cuts and the same buffer again: both fields must be set anew, and the guard
    // bytes must have survived the first scan.
    ASSERT_EQ(FindCutPoints(input, 1, 0, cuts, failure), CutSearchOutcome::CutsFound);
    EXPECT_EQ(cuts.StartCut, 250000);
    EXPECT_EQ(cuts.EndCut, Size + 5);
}

TEST(FindCutPoints, UnreadableInputs)
{
    ScratchFolder folder;
    CutPoints cuts;
    int failure = 0;
    EXPECT_EQ(FindCutPoints(folder / "missing.mp3", 1, 1, cuts, failure), CutSearchOutcome::InputUnreadable);
    // The reason comes back through failure, while the check below expects no pending I/O error.
    EXPECT_EQ(failure, ENOENT);
    ExpectNothingLeftOpen();
    // A folder opens on Linux, but it has no size worth scanning.
    EXPECT_EQ(FindCutPoints(folder.Path().string(), 1, 1, cuts, failure), CutSearchOutcome::InputTooSmall);
    ExpectNothingLeftOpen();
}

// The two bytes behind the block are FF, which can be neither the second nor the third byte of a
// marker. So the check can be made at the block's last two offsets without a special case, and a
// marker that straddles the end is not reported.
TEST(IsFrameMarkerAt, NeverSeesAMarkerInTheGuardBytes)
{
    PrepareBlockBuffer();
    BlockBuffer[BlockSize - 2] = 0xFF;
    BlockBuffer[BlockSize - 1] = 0xFB;
    EXPECT_FALSE(IsFrameMarkerAt(BlockSize - 2)); // its third byte is a guard byte, 0xFF
    BlockBuffer[BlockSize - 1] = 0xFF;
    EXPECT_FALSE(IsFrameMarkerAt(BlockSize - 1)); // its second byte is a guard byte, 0xFF
    // The checks above must not have changed the guard bytes, since later scans rely on them.
    EXPECT_EQ(BlockBuffer[BlockSize], 0xFF);
    EXPECT_EQ(BlockBuffer[BlockSize + 1], 0xFF);
}
