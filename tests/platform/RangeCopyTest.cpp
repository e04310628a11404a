/*
 * Checks that the ways of copying a byte range between two open files agree on the outcome, the
 * bytes in the target, the number copied and the pending error. The Ways table puts them behind
 * one signature, so a test can run the same cases through them all; what belongs to cloning or the
 * read-ahead alone is tested through CopyRangeBy. Source and target are made anew for the runs,
 * and the expected bytes come from reading the source apart from the copy. Pending errors are
 * shared, so a run has to take its own before the next one starts.
 */
#include "platform/BlockFile.h"
#include "platform/RangeCopy.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <span>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace platform;

namespace {

// 700000 bytes that differ from page to page, so a range taken from the wrong place shows.
constexpr std::int64_t SourceSize = 700000;

std::string WriteSource(ScratchFolder const& folder)
{
    std::string content(static_cast<std::size_t>(SourceSize), '\0');
    // Byte 0 is 0 and byte 4096 is (53248 + 1) % 253 = 119. The i * 13 part repeats every 253
    // bytes, so a range off by a multiple of that could look right; i / 4096 shifts the pattern by
    // one with each page and gives it away.
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 13 + i / 4096) % 253);
    std::string const name = folder / "source";
    WriteWholeFile(name, content);
    return name;
}

// Every way at work from the first piece on, in pieces of 64 KiB.
CopyTuning const Tuning{ .ReadAheadMinimum = 0, .WritePiece = 64 * 1024 };
// Shared by the tests, which run one after another. At 65536 bytes it has to be filled more than
// nine times for a range of 600000, so the block buffer's loop is exercised too.
std::array<unsigned char, 65536> Buffer;

using Copy = std::function<RangeCopyOutcome(BlockFile&, std::int64_t, BlockFile&, std::int64_t, std::int64_t&, std::stop_token)>;

// One way of copying behind a common signature: source, offset, target, count, the number copied
// as an output, and a stop token. MayRefuse tells the refusal test which entries to leave out.
struct Way {
    char const* Name;
    Copy Run;
    bool MayRefuse = true; // the block buffer, and so CopyRange, takes any source
};

// Binds one CopyWay to the shared buffer and tuning. The watch carries the stop token alone; tests
// that count or look at bytes build their own.
Way By(char const* name, CopyWay way)
{
    return { name, [way](BlockFile& in, std::int64_t offset, BlockFile& out, std::int64_t count, std::int64_t& copied,
                         std::stop_token stop) {
                 return CopyRangeBy(way, in, offset, out, count, copied, Buffer, Tuning, CopyWatch{ stop });
             } };
}

// The ways in the order CopyRange takes them for the target's real position.
Way const AsChosen{ "as CopyRange chooses",
                    [](BlockFile& in, std::int64_t offset, BlockFile& out, std::int64_t count, std::int64_t& copied,
                       std::stop_token stop) {
                        // Seeking by 0 from the current place only asks for the position: 4 after
                        // "head" has been written. A target that is not open has no position to
                        // ask for, so 0 is passed and CopyRange is left to report the closed file.
                        std::int64_t const position = out.IsOpen() ? ::lseek(out.Descriptor, 0, SEEK_CUR) : 0;
                        return CopyRange(in, offset, out, position, count, copied, Buffer, SpareCore::Yes, Tuning, CopyWatch{ stop });
                    },
                    false };

// By leaves MayRefuse at true, so the block buffer takes only its Run from there and sets the flag
// itself.
Way const Ways[] = { By("kernel", CopyWay::Kernel), By("pipe", CopyWay::Pipe), By("read-ahead", CopyWay::ReadAhead),
                     { "block buffer", By("", CopyWay::Buffer).Run, false }, AsChosen };

} // namespace

TEST(RangeCopy, EachWayCopiesExactlyTheRangeAfterWhatTheTargetHolds)
{
    struct Case { char const* What; std::int64_t Offset; std::int64_t Count; };
    // The ranges stay within the source: 41701 + 600000 = 641701, and 1 + 699999 = 700000 ends
    // exactly at its end. Offset 41701 lies 741 bytes into the page that starts at 40960.
    Case const cases[] = {
        { "from the start", 0, 5000 },
        { "from a page boundary", 8192, 300000 },
        { "from inside a page, across several mapping windows", 41701, 600000 },
        { "up to the last byte", 1, SourceSize - 1 },
        { "nothing", 1234, 0 },
    };
    for (auto const& way : Ways) {
        for (auto const& c : cases) {
            SCOPED_TRACE(testing::Message() << way.Name << ": " << c.What);
            ScratchFolder folder;
            std::string const source = WriteSource(folder);
            std::string const before = ReadWholeFile(source);
            BlockFile in;
            BlockFile out;
            OpenForReading(in, source);
            CreateForWriting(out, folder / "target");
            WriteBlock(out, "head", 4); // the copy goes on at the target's position
            SeekTo(in, 17);             // and ignores the source's
            // Starts at -1 so that the empty range, which must report 0, shows that the way did
            // set it.
            std::int64_t copied = -1;
            ASSERT_EQ(way.Run(in, c.Offset, out, c.Count, copied, {}), RangeCopyOutcome::Copied);
            EXPECT_EQ(copied, c.Count);
            EXPECT_EQ(TakeIoError(), 0);
            // The source's own position must still be 17 after the copy, so the next plain read
            // has to return byte 17.
            char next = 0;
            EXPECT_EQ(ReadBlock(in, &next, 1), 1u);
            EXPECT_EQ(next, before[17]);
            CloseBlockFile(in);
            CloseBlockFile(out);
            EXPECT_EQ(TakeIoError(), 0);
            EXPECT_TRUE(SameBytes(ReadWholeFile(folder / "target"),
                                  "head" + before.substr(static_cast<std::size_t>(c.Offset), static_cast<std::size_t>(c.Count))));
            // The source must come through the copy unchanged.
            EXPECT_TRUE(SameBytes(ReadWholeFile(source), before));
        }
    }
}

TEST(RangeCopy, EachWayCopiesWhatThereIsWhenTheSourceEndsFirst)
{
    for (auto const& way : Ways) {
        SCOPED_TRACE(way.Name);
        ScratchFolder folder;
        std::string const source = WriteSource(folder);
        BlockFile in;
        BlockFile out;
        OpenForReading(in, source);
        CreateForWriting(out, folder / "target");
        std::int64_t copied = 0;
        // Asks for one byte too many: from 630000 to the end there are 70000 bytes, which is more
        // than one piece of 64 KiB. What exists must still be copied and counted before the end is
        // reported.
        EXPECT_EQ(way.Run(in, SourceSize - 70000, out, 70001, copied, {}), RangeCopyOutcome::InputEnded);
        EXPECT_EQ(copied, 70000);
        EXPECT_EQ(TakeIoError(), ReadPastEndError);
        CloseBlockFile(in);
        CloseBlockFile(out);
        EXPECT_TRUE(SameBytes(ReadWholeFile(folder / "target"), ReadRange(source, SourceSize - 70000, SourceSize)));
    }
}

TEST(RangeCopy, EachWayRefusesASourceItCannotCopyAndMovesNothing)
{
    for (auto const& way : Ways) {
        // The block buffer, and CopyRange which can fall back on it, would take the FIFO and not
        // refuse it.
        if (!way.MayRefuse)
            continue;
        SCOPED_TRACE(way.Name);
        ScratchFolder folder;
        std::string const fifo = folder / "fifo";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        BlockFile in;
        BlockFile out;
        OpenForReading(in, fifo); // no writer: a pipe the kernel neither maps nor copies from
        CreateForWriting(out, folder / "target");
        ASSERT_EQ(TakeIoError(), 0);
        // A refusal is not a failure: nothing is copied, no error is left pending and the target
        // stays empty, so another way can start from the same place.
        std::int64_t copied = -1;
        EXPECT_EQ(way.Run(in, 0, out, 100, copied, {}), RangeCopyOutcome::Refused);
        EXPECT_EQ(copied, 0);
        EXPECT_EQ(TakeIoError(), 0);
        CloseBlockFile(in);
        CloseBlockFile(out);
        EXPECT_EQ(std::filesystem::file_size(folder / "target"), 0u);
    }
}

TEST(RangeCopy, EachWayFailsOnAFileThatIsNotOpen)
{
    for (auto const& way : Ways) {
        SCOPED_TRACE(way.Name);
        ScratchFolder folder;
        BlockFile in;
        BlockFile out;
        // Only the source is opened, so NotOpenError can come from the target alone.
        OpenForReading(in, WriteSource(folder));
        std::int64_t copied = -1;
        EXPECT_EQ(way.Run(in, 0, out, 100, copied, {}), RangeCopyOutcome::Failed);
        EXPECT_EQ(copied, 0);
        EXPECT_EQ(TakeIoError(), NotOpenError);
    }
}

TEST(RangeCopy, ReadAheadStopsBothThreadsWhenEitherSideFails)
{
    // Many pieces: the reader is ahead of the writer, or waits for room, when the other side fails.
    constexpr std::int64_t Count = 640000;
    enum class Broken { Source, Target };
    for (Broken const broken : { Broken::Source, Broken::Target }) {
        SCOPED_TRACE(broken == Broken::Source ? "a source open for writing only" : "a target open for reading only");
        ScratchFolder folder;
        std::string const source = WriteSource(folder);
        std::string const before = ReadWholeFile(source);
        std::string const target = folder / "target";
        // Made beforehand because the target case opens it for reading, which needs an existing
        // file.
        WriteWholeFile(target, "");
        BlockFile in;
        BlockFile out;
        if (broken == Broken::Source) {
            // Set by hand, as OpenForReading would give a readable descriptor. This one counts as
            // open, so the copy starts and the first read fails with EBADF.
            in.Descriptor = ::open(source.c_str(), O_WRONLY | O_CLOEXEC);
            CreateForWriting(out, target);
        } else {
            OpenForReading(in, source);
            // A descriptor open for reading makes the first write fail with EBADF, so both cases
            // end with the same code and nothing copied.
            OpenForReading(out, target);
        }
        ASSERT_EQ(TakeIoError(), 0);
        std::int64_t copied = -1;
        EXPECT_EQ(CopyRangeBy(CopyWay::ReadAhead, in, 4100, out, Count, copied, Buffer, Tuning), RangeCopyOutcome::Failed);
        EXPECT_EQ(copied, 0);
        EXPECT_EQ(TakeIoError(), EBADF);
        CloseBlockFile(in);
        CloseBlockFile(out);
        EXPECT_EQ(std::filesystem::file_size(target), 0u);
        EXPECT_TRUE(SameBytes(ReadWholeFile(source), before));
    }
}

TEST(RangeCopy, ReadAheadWakesAReaderThatSleptWhenTheWriteFails)
{
    // The target is a pipe nobody reads: the second piece's write blocks on the full pipe long
    // enough for the reader, its buffers all filled, to fall asleep. Closing the pipe's other end
    // fails that write.
    std::signal(SIGPIPE, SIG_IGN);
    ScratchFolder folder;
    std::string const source = WriteSource(folder);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    // The pipe has room for exactly one piece of 64 KiB: the first write fits and the second finds
    // it full. The assertion matters because the kernel may grant another size than the one asked
    // for.
    ASSERT_EQ(::fcntl(ends[1], F_SETPIPE_SZ, 65536), 65536);
    BlockFile in;
    BlockFile out;
    OpenForReading(in, source);
    out.Descriptor = ends[1];
    // The copy blocks this thread, so the read end has to be closed from another one.
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::close(ends[0]);
    });
    std::int64_t copied = -1;
    // An expectation and not an assertion: an assertion that failed would leave the test before
    // the join, and destroying a thread that is still joinable ends the program.
    EXPECT_EQ(CopyRangeBy(CopyWay::ReadAhead, in, 100, out, 640000, copied, Buffer, Tuning), RangeCopyOutcome::Failed);
    closer.join();
    // The first piece reached the pipe before the failure and stays counted; the second does not
    // count.
    EXPECT_EQ(copied, 65536);
    EXPECT_EQ(TakeIoError(), EPIPE);
}

TEST(RangeCopy, EachWayStopsWhenAskedAndSaysHowFarItGot)
{
    for (auto const& way : Ways) {
        SCOPED_TRACE(way.Name);
        ScratchFolder folder;
        std::string const source = WriteSource(folder);
        BlockFile in;
        BlockFile out;
        OpenForReading(in, source);
        CreateForWriting(out, folder / "target");
        std::stop_source stop;
        // Asked for before the copy begins, so the result does not depend on timing: no byte may
        // be copied, whichever way runs.
        stop.request_stop();
        std::int64_t copied = -1;
        EXPECT_EQ(way.Run(in, 41701, out, 600000, copied, stop.get_token()), RangeCopyOutcome::Stopped);
        EXPECT_EQ(copied, 0);
        // Being stopped is an outcome of its own and leaves no error pending.
        EXPECT_EQ(TakeIoError(), 0);
        CloseBlockFile(out);
        EXPECT_EQ(std::filesystem::file_size(folder / "target"), 0u);
    }
}

TEST(RangeCopy, ClonesWholeBlocksWhereTheFileSystemSharesThem)
{
    // XFS shares blocks; a small one on a loop device, where the machine allows it.
    ScratchFolder folder;
    std::string const image = folder / "xfs.img";
    std::string const mounted = folder / "xfs";
    std::filesystem::create_directory(mounted);
    WriteWholeFile(image, "");
    // Growing the empty file sets its length to 320 MiB without writing that much data.
    std::filesystem::resize_file(image, 320 << 20);
    // Formatting or mounting can fail for want of the tool, the rights or a loop device. The test
    // is then skipped, not failed.
    if (Shell("mkfs.xfs -q -f " + Quoted(image) + " >/dev/null 2>&1 && mount -o loop " + Quoted(image) + " " + Quoted(mounted) +
              " 2>/dev/null") != 0)
        GTEST_SKIP() << "no XFS on a loop device here (mkfs.xfs, root and a loop device are needed)";
    // Declared after folder and so destroyed before it: the file system is unmounted before the
    // scratch folder that holds its image and mount point goes. This also happens when an
    // assertion leaves the test early.
    struct Unmount {
        std::string Folder;
        ~Unmount() { Shell("umount " + Quoted(Folder)); }
    } const unmount{ mounted };
    // Blocks can be shared only within one file system, so the source is copied onto the mounted
    // one, where the target is made too.
    std::string const source = mounted + "/source";
    WriteWholeFile(source, ReadWholeFile(WriteSource(folder)));
    std::string const before = ReadWholeFile(source);
    struct Case { char const* What; std::int64_t Offset; std::int64_t Count; RangeCopyOutcome Clone; std::int64_t Cloned; };
    // Counted in blocks of 4096 bytes, 40960 is ten whole ones. Of 300001 bytes, 73 blocks or
    // 299008 bytes can be cloned, and a tail of 993 is left. Offset 41701 is no multiple of 4096,
    // so there nothing is cloned.
    Case const cases[] = {
        { "whole blocks", 8192, 40960, RangeCopyOutcome::Copied, 40960 },
        { "whole blocks and a tail, left to the next way", 8192, 300001, RangeCopyOutcome::Refused, 299008 },
        { "off a block boundary", 41701, 300000, RangeCopyOutcome::Refused, 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        BlockFile in;
        BlockFile out;
        OpenForReading(in, source);
        CreateForWriting(out, mounted + "/target");
        std::int64_t cloned = -1;
        EXPECT_EQ(CopyRangeBy(CopyWay::Clone, in, c.Offset, out, c.Count, cloned, Buffer, Tuning), c.Clone);
        EXPECT_EQ(cloned, c.Cloned);
        // CopyRange goes on from there, the target's position past what was cloned.
        std::int64_t copied = -1;
        // Picks up exactly where the clone ended: in the second case at source offset 8192 +
        // 299008 = 307200, with 993 bytes to go. After a complete clone the count is 0, which must
        // succeed as well.
        EXPECT_EQ(CopyRange(in, c.Offset + cloned, out, cloned, c.Count - cloned, copied, Buffer, SpareCore::No, Tuning),
                  RangeCopyOutcome::Copied);
        // Holds for both calls: a clone that was refused must not leave an error for the copy
        // after it.
        EXPECT_EQ(TakeIoError(), 0);
        CloseBlockFile(out);
        EXPECT_TRUE(SameBytes(ReadWholeFile(mounted + "/target"),
                              before.substr(static_cast<std::size_t>(c.Offset), static_cast<std::size_t>(c.Count))));
    }
}

TEST(RangeCopy, ShowsTheBytesItReadsInOrderToAWatch)
{
    // The read-ahead and the buffer show every byte they move, once and in order, with its offset;
    // the ways inside the kernel show none. Every way counts them all on the same watch. The
    // reference is the source file itself.
    ScratchFolder folder;
    std::string const source = WriteSource(folder);
    std::string const content = ReadWholeFile(source);
    struct Case { char const* What; CopyWay Way; bool Shows; };
    Case const cases[] = {
        { "read-ahead", CopyWay::ReadAhead, true },
        { "buffer", CopyWay::Buffer, true },
        { "pipe", CopyWay::Pipe, false },
        { "kernel", CopyWay::Kernel, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        BlockFile in;
        OpenForReading(in, source);
        BlockFile out;
        CreateForWriting(out, folder / "target");
        std::string shown;
        // The first piece shown must start at the range's offset in the source, not at 0.
        std::int64_t expected = 4100;
        bool inOrder = true;
        // Compares the offset of each piece with the end of the one before, so a gap, a repeat or
        // a swap makes inOrder false for good. A way that shows nothing leaves it true, and the
        // comparison of the bytes settles that case.
        ByteWatch const watch = [&](std::int64_t offset, std::span<unsigned char const> bytes) {
            inOrder = inOrder && offset == expected;
            expected = offset + static_cast<std::int64_t>(bytes.size());
            shown.append(reinterpret_cast<char const*>(bytes.data()), bytes.size());
        };
        CopiedBytes written{ 0 };
        std::int64_t copied = 0;
        // The empty stop token never asks for a stop, so only the counter and the byte watch are
        // at work here.
        ASSERT_EQ(CopyRangeBy(c.Way, in, 4100, out, 600000, copied, Buffer, Tuning, CopyWatch{ {}, &written, &watch }),
                  RangeCopyOutcome::Copied);
        EXPECT_EQ(copied, 600000);
        // Counted also by the pipe and the kernel copy, whose bytes the watch never sees.
        EXPECT_EQ(written.load(), 600000);
        EXPECT_TRUE(inOrder);
        EXPECT_TRUE(SameBytes(shown, c.Shows ? content.substr(4100, 600000) : std::string()));
        CloseBlockFile(out);
        CloseBlockFile(in);
        EXPECT_EQ(TakeIoError(), 0);
    }
}

TEST(RangeCopy, ReadAheadPiecesEndOnTheTargetsMultiplesOfThePiece)
{
    // Each piece the read-ahead reads is one write: the first ends where the target reaches a
    // multiple of 64 KiB, the others are whole pieces but the last.
    ScratchFolder folder;
    std::string const source = WriteSource(folder);
    struct Case { char const* What; std::int64_t Held; std::vector<std::int64_t> Pieces; };
    // A target of 65636 bytes is 100 past the first multiple of 65536, so the first piece is
    // 131072 - 65636 = 65436 and later ones start on a multiple. In the last case 6 bytes reach
    // the multiple and 10 remain. The first three lists add up to 200000 bytes, the last to 16.
    Case const cases[] = {
        { "an empty target", 0, { 65536, 65536, 65536, 3392 } },
        { "a target of 4 bytes", 4, { 65532, 65536, 65536, 3396 } },
        { "a target past its first piece", 65636, { 65436, 65536, 65536, 3492 } },
        { "a range inside the first piece", 65530, { 6, 10 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        BlockFile in;
        OpenForReading(in, source);
        BlockFile out;
        CreateForWriting(out, folder / "target");
        std::string const held(static_cast<std::size_t>(c.Held), 'h');
        // Writing the filler moves the target's position to Held, and that is where the read-ahead
        // has to start counting from.
        WriteBlock(out, held.data(), held.size());
        std::int64_t count = 0;
        // The range is as long as the expected pieces together, so the list of a case sets both
        // the request and the answer.
        for (std::int64_t const piece : c.Pieces)
            count += piece;
        std::vector<std::int64_t> pieces;
        // Keeps only the lengths; the order and content of the bytes are checked by comparing the
        // target afterwards.
        ByteWatch const watch = [&](std::int64_t, std::span<unsigned char const> bytes) {
            pieces.push_back(static_cast<std::int64_t>(bytes.size()));
        };
        std::int64_t copied = 0;
        ASSERT_EQ(CopyRangeBy(CopyWay::ReadAhead, in, 4100, out, count, copied, Buffer, Tuning, CopyWatch{ {}, nullptr, &watch }),
                  RangeCopyOutcome::Copied);
        EXPECT_EQ(pieces, c.Pieces);
        CloseBlockFile(out);
        CloseBlockFile(in);
        EXPECT_EQ(TakeIoError(), 0);
        // The filler must still stand in front of the copied range, whatever the first piece's
        // length.
        EXPECT_TRUE(SameBytes(ReadWholeFile(folder / "target"), held + ReadRange(source, 4100, 4100 + count)));
    }
}

TEST(RangeCopy, EachWayCountsTheBytesThatReachTheTarget)
{
    using Counted = std::function<RangeCopyOutcome(BlockFile&, std::int64_t, BlockFile&, std::int64_t, std::int64_t&, CopiedBytes*)>;
    // Like By above, but hands over a byte counter in place of a stop token.
    auto const by = [](CopyWay way) {
        return [way](BlockFile& in, std::int64_t offset, BlockFile& out, std::int64_t count, std::int64_t& copied,
                     CopiedBytes* written) {
            return CopyRangeBy(way, in, offset, out, count, copied, Buffer, Tuning, CopyWatch{ {}, written });
        };
    };
    // Passes 0 as the target's position, which holds because the target has just been created and
    // nothing was written to it.
    auto const chosen = [](SpareCore spare) {
        return [spare](BlockFile& in, std::int64_t offset, BlockFile& out, std::int64_t count, std::int64_t& copied,
                       CopiedBytes* written) {
            return CopyRange(in, offset, out, 0, count, copied, Buffer, spare, Tuning, CopyWatch{ {}, written });
        };
    };
    struct CountedWay { char const* Name; Counted Run; };
    // CopyRange is run with and without a spare core, so the count is checked for both of its
    // choices.
    CountedWay const ways[] = {
        { "kernel", by(CopyWay::Kernel) }, { "pipe", by(CopyWay::Pipe) }, { "read-ahead", by(CopyWay::ReadAhead) },
        { "block buffer", by(CopyWay::Buffer) }, { "as chosen with a spare core", chosen(SpareCore::Yes) },
        { "as chosen on one core", chosen(SpareCore::No) },
    };
    struct Case { char const* What; std::int64_t Offset; std::int64_t Count; RangeCopyOutcome Outcome; std::int64_t Copied; };
    // The second range asks for 70001 bytes where 70000 are left; the byte that was never there
    // must not be counted.
    Case const cases[] = {
        { "a range inside the source", 41701, 600000, RangeCopyOutcome::Copied, 600000 },
        { "a range past the source's end", SourceSize - 70000, 70001, RangeCopyOutcome::InputEnded, 70000 },
    };
    for (auto const& way : ways) {
        for (auto const& c : cases) {
            SCOPED_TRACE(testing::Message() << way.Name << ": " << c.What);
            ScratchFolder folder;
            BlockFile in;
            BlockFile out;
            OpenForReading(in, WriteSource(folder));
            CreateForWriting(out, folder / "target");
            // What an earlier piece of the same output counted stays counted.
            CopiedBytes written{ 1000 };
            std::int64_t copied = -1;
            EXPECT_EQ(way.Run(in, c.Offset, out, c.Count, copied, &written), c.Outcome);
            // The short range leaves ReadPastEndError pending; it is taken here so that it does
            // not reach the next run.
            TakeIoError();
            EXPECT_EQ(copied, c.Copied);
            // The counter is added to, while copied is set anew by the call: 601000 against 600000
            // for the full range, 71000 against 70000 for the short one.
            EXPECT_EQ(written.load(), 1000 + c.Copied);
        }
    }
}
