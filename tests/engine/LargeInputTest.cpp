#include "engine/FrameMarkerScan.h"
#include "engine/TrimmedCopy.h"
#include "tests/support/CopyFixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Inputs past 2 GiB and 4 GiB, where a 32-bit position would wrap. The files are sparse: only the
// blocks around the markers take disk space, and each test reads only a few blocks of them.
namespace {

constexpr std::int64_t TwoGiB = std::int64_t{ 1 } << 31;
constexpr std::int64_t FourGiB = std::int64_t{ 1 } << 32;

// A sparse file of zeros with FF FB 00 at each marker position.
std::string WriteSparseInput(ScratchFolder const& folder, std::int64_t size, std::vector<std::int64_t> const& markers)
{
    std::string const name = folder / "large.mp3";
    int const file = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(file, 0);
    EXPECT_EQ(::ftruncate(file, size), 0);
    for (std::int64_t position : markers)
        EXPECT_EQ(::pwrite(file, "\xFF\xFB", 2, position), 2);
    // Dated far back, so that a write during the test moves the time even within one clock tick.
    timespec const longAgo[2] = { { 946684800, 0 }, { 946684800, 0 } };
    EXPECT_EQ(::futimens(file, longAgo), 0);
    ::close(file);
    return name;
}

// Bytes [begin, end) of a file, read without loading the rest.
std::string ReadPart(std::string const& name, std::int64_t begin, std::int64_t end)
{
    std::string bytes(static_cast<std::size_t>(end - begin), '\0');
    int const file = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(::pread(file, bytes.data(), bytes.size(), begin), static_cast<ssize_t>(bytes.size()));
    ::close(file);
    return bytes;
}

// What the input holds in [begin, end): zeros and the markers that fall inside.
std::string ExpectedPart(std::vector<std::int64_t> const& markers, std::int64_t begin, std::int64_t end)
{
    std::string bytes(static_cast<std::size_t>(end - begin), '\0');
    for (std::int64_t position : markers) {
        for (std::int64_t at : { position, position + 1 }) {
            if (at >= begin && at < end)
                bytes[static_cast<std::size_t>(at - begin)] = at == position ? '\xFF' : '\xFB';
        }
    }
    return bytes;
}

// The input keeps its size and its modification time: nothing was written to it. Its count of
// blocks is no measure: tmpfs gives a hole pages of its own when it is read through a mapping.
struct Footprint {
    std::int64_t Size = 0;
    std::int64_t ModifiedSeconds = 0;
    std::int64_t ModifiedNanoseconds = 0;
    bool operator==(Footprint const&) const = default;
};

Footprint FootprintOf(std::string const& name)
{
    struct stat status {};
    EXPECT_EQ(::stat(name.c_str(), &status), 0);
    return { status.st_size, status.st_mtim.tv_sec, status.st_mtim.tv_nsec };
}

} // namespace

TEST(FindCutPoints, FindsCutsPastTwoAndFourGiB)
{
    struct Case {
        char const* What;
        std::int64_t Size;
        std::vector<std::int64_t> Markers;
        std::int32_t StartCount;
        std::int32_t EndCount;
        std::int64_t StartCut;
        std::int64_t EndCut;
    };
    Case const cases[] = {
        { "past 2 GiB, near both ends", TwoGiB + 300007, { 100, 5000, TwoGiB + 230007, TwoGiB + 299007 }, 1, 1, 5000, TwoGiB + 230007 },
        { "past 4 GiB, near both ends", FourGiB + 300007, { 100, 5000, FourGiB + 230007, FourGiB + 299007 }, 1, 1, 5000, FourGiB + 230007 },
        { "an end cut just below 2 GiB", TwoGiB + 30000, { 100, TwoGiB - 10, TwoGiB + 10 }, 0, 1, 0, TwoGiB - 10 },
        { "an end cut just below 4 GiB", FourGiB + 30000, { 100, FourGiB - 10, FourGiB + 10 }, 0, 1, 0, FourGiB - 10 },
        { "no count: the end cut is the size", FourGiB + 7, { 100, 200 }, 1, 0, 200, FourGiB + 7 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        std::string const input = WriteSparseInput(folder, c.Size, c.Markers);
        Footprint const before = FootprintOf(input);
        PrepareBlockBuffer();
        CutPoints cuts;
        int failure = 0;
        ASSERT_EQ(FindCutPoints(input, c.StartCount, c.EndCount, cuts, failure), CutSearchOutcome::CutsFound);
        EXPECT_EQ(cuts.StartCut, c.StartCut);
        EXPECT_EQ(cuts.EndCut, c.EndCut);
        EXPECT_FALSE(SourceFile.IsOpen());
        EXPECT_EQ(platform::TakeIoError(), 0);
        EXPECT_TRUE(FootprintOf(input) == before);
    }
}

TEST(WriteTrimmedCopy, CopiesRangesPastTwoAndFourGiB)
{
    struct Case { char const* What; std::int64_t Size; std::int64_t StartCut; std::int64_t EndCut; };
    // Markers near each cut show a range taken from a wrapped or shifted position.
    Case const cases[] = {
        { "across 2 GiB, the middle of a file past 4 GiB", FourGiB + 300007, TwoGiB - 7, TwoGiB + 200000 },
        { "across 4 GiB", FourGiB + 300007, FourGiB - 1000, FourGiB + 70000 },
        { "up to the end of a file past 4 GiB", FourGiB + 300007, FourGiB + 230007, FourGiB + 300007 },
        { "from a page boundary past 4 GiB", FourGiB + 300007, FourGiB + 8192, FourGiB + 100000 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        std::vector<std::int64_t> const markers = { c.StartCut, c.StartCut + 4097, c.EndCut - 3, TwoGiB + 1, FourGiB + 2 };
        std::string const input = WriteSparseInput(folder, c.Size, markers);
        Footprint const before = FootprintOf(input);
        std::string const output = folder / "large (trimmed).mp3";
        int failure = 0;
        ASSERT_EQ(WriteTrimmedCopy(input, output, CutsIn(input, c.StartCut, c.EndCut), failure), CopyOutcome::CopyDone);
        EXPECT_TRUE(SameBytes(ReadWholeFile(output), ExpectedPart(markers, c.StartCut, c.EndCut)));
        EXPECT_TRUE(SameBytes(ReadPart(input, c.StartCut, c.EndCut), ExpectedPart(markers, c.StartCut, c.EndCut)));
        EXPECT_TRUE(FootprintOf(input) == before);
        EXPECT_FALSE(SourceFile.IsOpen());
        EXPECT_FALSE(TrimmedFile.IsOpen());
        EXPECT_EQ(platform::TakeIoError(), 0);
    }
}
