/*
 * Pins down how platform::BlockFile opens, reads, writes, seeks, cuts and identifies files, and
 * how its functions report failure. A failing call records a code, one for the whole module and
 * not one per file, which stays pending until TakeIoError returns and resets it. The tests
 * therefore take the code after the step they check, as one left behind would turn up in a later
 * check. Expected bytes, lengths and codes are written out by hand.
 */
#include "platform/BlockFile.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace platform;

TEST(BlockFile, ShortReadKeepsTheRestOfTheBuffer)
{
    ScratchFolder folder;
    WriteWholeFile(folder / "f", "abcde");
    BlockFile file;
    OpenForReading(file, folder / "f");
    char buffer[8] = { '-', '-', '-', '-', '-', '-', '-', '-' };
    // From position 2 of "abcde" three bytes are left, so a request for eight moves "cde" and must
    // leave the last five dashes alone.
    SeekTo(file, 2);
    EXPECT_EQ(ReadBlock(file, buffer, 8), 3u);
    EXPECT_EQ(std::string(buffer, 8), "cde-----");
    EXPECT_EQ(TakeIoError(), ReadPastEndError);
    // A read at the end moves nothing and fails the same way.
    EXPECT_EQ(ReadBlock(file, buffer, 1), 0u);
    EXPECT_EQ(TakeIoError(), ReadPastEndError);
    EXPECT_TRUE(AtEndOfFile(file));
    CloseBlockFile(file);
    EXPECT_EQ(TakeIoError(), 0);
}

TEST(BlockFile, KeepsOnePendingErrorUntilTaken)
{
    ScratchFolder folder;
    WriteWholeFile(folder / "f", "abcdef");
    BlockFile file;
    OpenForReading(file, folder / "f");
    char buffer[2];
    SeekTo(file, -1);
    EXPECT_EQ(ReadBlock(file, buffer, 2), 2u); // still done: a pending error skips no work
    EXPECT_EQ(std::string(buffer, 2), "ab");   // and the failed seek left the position at 0
    EXPECT_EQ(FileLength(file), 6);
    EXPECT_EQ(TakeIoError(), NegativeSeekError); // successes left it alone
    EXPECT_EQ(TakeIoError(), 0);                 // taking it reset it

    SeekTo(file, -1);
    // The file is still open from above: a failed open must leave it closed, not on its old
    // descriptor.
    OpenForReading(file, folder / "missing");
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(TakeIoError(), ENOENT); // the later failure overwrote the earlier one
}

TEST(BlockFile, EveryOperationOnAClosedFileRecordsNotOpen)
{
    BlockFile file;
    char buffer[4] = {};
    struct Case { char const* What; std::function<void()> Operation; };
    // Operations that return something have a fixed answer for a closed file: 0 bytes read, length
    // -1, and true for the end, so that a loop reading up to the end stops.
    Case const cases[] = {
        { "seek", [&] { SeekTo(file, 0); } },
        { "read", [&] { EXPECT_EQ(ReadBlock(file, buffer, 4), 0u); } },
        { "write", [&] { WriteBlock(file, buffer, 4); } },
        { "end of file", [&] { EXPECT_TRUE(AtEndOfFile(file)); } },
        { "length", [&] { EXPECT_EQ(FileLength(file), -1); } },
        { "truncate", [&] { TruncateAtPosition(file); } },
        { "close", [&] { CloseBlockFile(file); } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.What);
        c.Operation();
        // Taking the code resets it, so an operation that recorded nothing would give 0 here and
        // could not pass on the code of the one before.
        EXPECT_EQ(TakeIoError(), NotOpenError);
    }
}

TEST(BlockFile, CreatesEmptiesAndCutsFiles)
{
    ScratchFolder folder;
    std::string const name = folder / "out";
    WriteWholeFile(name, "old content");
    BlockFile file;
    // Creating over an existing file empties it: the 11 old bytes are gone before the first write.
    CreateForWriting(file, name);
    EXPECT_EQ(FileLength(file), 0);
    WriteBlock(file, "0123456789", 10);
    WriteBlock(file, "", 0);
    // Ten bytes cut at position 4 leave "0123". The later cut at position 6 lengthens that by two
    // zero bytes, which gives the six bytes compared at the end.
    SeekTo(file, 4);
    TruncateAtPosition(file);
    SeekTo(file, 100); // past the end is no error
    EXPECT_TRUE(AtEndOfFile(file));
    SeekTo(file, 6);
    TruncateAtPosition(file); // lengthens
    CloseBlockFile(file);
    EXPECT_EQ(TakeIoError(), 0);
    // The length is given because a string built from the literal alone would end at the first
    // zero byte.
    EXPECT_EQ(ReadWholeFile(name), std::string("0123\0\0", 6));
}

TEST(BlockFile, DescriptorsAreNotInherited)
{
    ScratchFolder folder;
    WriteWholeFile(folder / "f", "x");
    BlockFile reading;
    BlockFile writing;
    OpenForReading(reading, folder / "f");
    CreateForWriting(writing, folder / "g");
    // With FD_CLOEXEC set, the kernel closes the descriptor when the process starts another
    // program, which then cannot hold the file open.
    EXPECT_NE(::fcntl(reading.Descriptor, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(::fcntl(writing.Descriptor, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(TakeIoError(), 0);
}

TEST(BlockFile, OpensAFifoWithoutWaitingForAWriter)
{
    ScratchFolder folder;
    // A plain open of a FIFO for reading waits until someone opens it for writing. Nobody does
    // here, so a blocking open would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    BlockFile file;
    OpenForReading(file, folder / "fifo");
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(FileLength(file), 0);
    CloseBlockFile(file);
    EXPECT_EQ(TakeIoError(), 0);
}

TEST(BlockFile, AWriteCutShortGivesTheSystemsReason)
{
    // The file size limit makes the kernel write part of a block, then refuse the rest.
    ScratchFolder folder;
    // The default action of SIGXFSZ ends the process; ignored, the write fails with EFBIG instead.
    std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard one stays unlimited, so that the limit can be
    // raised again below.
    rlimit const limit{ 6, RLIM_INFINITY };
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    BlockFile file;
    CreateForWriting(file, folder / "out");
    EXPECT_EQ(WriteBlock(file, "0123456789", 10), 6u);
    EXPECT_EQ(TakeIoError(), EFBIG);
    // The position is now 6, at the limit, so this write is refused from its first byte and the
    // file keeps its six bytes.
    WriteBlock(file, "0123456789", 10);
    EXPECT_EQ(TakeIoError(), EFBIG);
    CloseBlockFile(file);
    // The limit holds for the whole process, so later tests could not write their files if it
    // stayed.
    rlimit const unlimited{ RLIM_INFINITY, RLIM_INFINITY };
    ::setrlimit(RLIMIT_FSIZE, &unlimited);
    EXPECT_EQ(ReadWholeFile(folder / "out"), "012345");
}

TEST(BlockFile, ReadsAtAPositionWithoutMovingIt)
{
    ScratchFolder folder;
    WriteWholeFile(folder / "f", "abcdefgh");
    BlockFile file;
    OpenForReading(file, folder / "f");
    SeekTo(file, 1);
    char buffer[4] = { '-', '-', '-', '-' };
    // Three bytes from offset 4 are "efg"; the fourth dash shows that no more than the count was
    // written to the buffer.
    EXPECT_EQ(ReadBlockAt(file, buffer, 3, 4), 3u);
    EXPECT_EQ(std::string(buffer, 4), "efg-");
    EXPECT_EQ(TakeIoError(), 0);
    // A second handle reads the same file; the position both share has not moved.
    BlockFile second;
    OpenSecondHandle(file, second);
    // Only "gh" is left from offset 6. The other two characters, "g-", are what the read before
    // left in the buffer.
    EXPECT_EQ(ReadBlockAt(second, buffer, 4, 6), 2u);
    EXPECT_EQ(std::string(buffer, 4), "ghg-");
    EXPECT_EQ(TakeIoError(), ReadPastEndError);
    // The position is still the 1 set by SeekTo, so the next plain read gives 'b' after two reads
    // at offsets of their own.
    EXPECT_EQ(ReadBlock(file, buffer, 1), 1u);
    EXPECT_EQ(buffer[0], 'b');
    EXPECT_EQ(ReadBlockAt(file, buffer, 1, -1), 0u);
    EXPECT_EQ(TakeIoError(), NegativeSeekError);
    CloseBlockFile(file);
    CloseBlockFile(second);
    // With the first file closed there is nothing to open a second handle on, and second must stay
    // closed.
    OpenSecondHandle(file, second);
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(TakeIoError(), NotOpenError);
}

TEST(BlockFile, OpensALinkOnlyWhenAskedToFollowIt)
{
    ScratchFolder folder;
    WriteWholeFile(folder / "f", "x");
    std::filesystem::create_symlink("f", folder / "link");
    struct Case { std::string Name; Links Following; int Error; };
    // Refusing links matters only if the name itself is a link: the last case refuses them too and
    // opens the plain file.
    Case const cases[] = {
        { folder / "link", Links::Follow, 0 },
        { folder / "link", Links::Refuse, ELOOP },
        { folder / "f", Links::Refuse, 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.Name + (c.Following == Links::Refuse ? ", refusing links" : ""));
        BlockFile file;
        OpenForReading(file, c.Name, c.Following);
        EXPECT_EQ(TakeIoError(), c.Error);
        EXPECT_EQ(file.IsOpen(), c.Error == 0);
    }
}

TEST(BlockFile, OpensOnlyARegularFileWhenAskedTo)
{
    ScratchFolder folder;
    WriteWholeFile(folder / "f", "x");
    std::filesystem::create_symlink("f", folder / "link");
    std::filesystem::create_directory(folder / "folder");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    struct Case { std::string Name; int Error; };
    // A folder has a code of its own, EISDIR; the FIFO and the device share ENXIO. In the failing
    // cases the file must be left closed.
    Case const cases[] = {
        { folder / "f", 0 },
        { folder / "link", 0 }, // what it leads to is what counts
        { folder / "folder", EISDIR },
        { folder / "fifo", ENXIO },
        { "/dev/null", ENXIO },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.Name);
        BlockFile file;
        OpenForReading(file, c.Name, Links::Follow, Kinds::RegularFileOnly);
        EXPECT_EQ(TakeIoError(), c.Error);
        EXPECT_EQ(file.IsOpen(), c.Error == 0);
    }
}

TEST(IdentityOf, TellsFilesApartAndSeesChanges)
{
    ScratchFolder folder;
    WriteWholeFile(folder / "a", "abc");
    WriteWholeFile(folder / "b", "abc");
    std::filesystem::create_hard_link(folder / "a", folder / "second name of a");
    // Opens the name afresh on each call, so the result reflects the file as it is at that moment.
    auto const identity = [](std::string const& name) {
        BlockFile file;
        OpenForReading(file, name);
        return IdentityOf(file);
    };
    FileIdentity const a = identity(folder / "a");
    EXPECT_EQ(a.Size, 3);
    // A hard link is a second name for the same file, so the identities match, while b differs
    // although it holds the same three bytes.
    EXPECT_EQ(a, identity(folder / "second name of a"));
    EXPECT_NE(a, identity(folder / "b"));
    // The content stays "abc"; changing the mode is enough to make the identity differ from the
    // one taken earlier.
    ASSERT_EQ(::chmod((folder / "a").c_str(), 0600), 0);
    EXPECT_NE(a, identity(folder / "a"));
    EXPECT_EQ(identity(folder / "a").Permissions, 0600u);
    EXPECT_EQ(TakeIoError(), 0);

    // A folder has no size to read, whatever its list of entries takes.
    BlockFile file;
    // With no kind asked for, a folder does open: the code below is EISDIR and not NotOpenError.
    // Once it is closed, the size is -1 again and only the code tells the two apart.
    OpenForReading(file, folder.Path().string());
    EXPECT_EQ(IdentityOf(file).Size, -1);
    EXPECT_EQ(TakeIoError(), EISDIR);
    EXPECT_EQ(FileLength(file), -1);
    EXPECT_EQ(TakeIoError(), EISDIR);
    CloseBlockFile(file);
    EXPECT_EQ(IdentityOf(file).Size, -1);
    EXPECT_EQ(TakeIoError(), NotOpenError);
}

TEST(IoErrorText, SaysWhatEachCodeMeans)
{
    // A system code gives the system's wording; the module's own codes have texts of their own.
    EXPECT_EQ(IoErrorText(ENOSPC), "No space left on device");
    EXPECT_EQ(IoErrorText(ReadPastEndError), "the file ended early");
    EXPECT_EQ(IoErrorText(InputChangedError), "the input changed or was replaced during the trim");
}
