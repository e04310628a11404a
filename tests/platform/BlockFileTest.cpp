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
    OpenForReading(file, folder / "missing");
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(TakeIoError(), ENOENT); // the later failure overwrote the earlier one
}

TEST(BlockFile, EveryOperationOnAClosedFileRecordsNotOpen)
{
    BlockFile file;
    char buffer[4] = {};
    struct Case { char const* What; std::function<void()> Operation; };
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
        EXPECT_EQ(TakeIoError(), NotOpenError);
    }
}

TEST(BlockFile, CreatesEmptiesAndCutsFiles)
{
    ScratchFolder folder;
    std::string const name = folder / "out";
    WriteWholeFile(name, "old content");
    BlockFile file;
    CreateForWriting(file, name);
    EXPECT_EQ(FileLength(file), 0);
    WriteBlock(file, "0123456789", 10);
    WriteBlock(file, "", 0);
    SeekTo(file, 4);
    TruncateAtPosition(file);
    SeekTo(file, 100); // past the end is no error
    EXPECT_TRUE(AtEndOfFile(file));
    SeekTo(file, 6);
    TruncateAtPosition(file); // lengthens
    CloseBlockFile(file);
    EXPECT_EQ(TakeIoError(), 0);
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
    EXPECT_NE(::fcntl(reading.Descriptor, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(::fcntl(writing.Descriptor, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(TakeIoError(), 0);
}

TEST(BlockFile, OpensAFifoWithoutWaitingForAWriter)
{
    ScratchFolder folder;
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    BlockFile file;
    OpenForReading(file, folder / "fifo");
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(FileLength(file), 0);
    CloseBlockFile(file);
    EXPECT_EQ(TakeIoError(), 0);
}

TEST(BlockFile, AWriteCutShortIsAShortWrite)
{
    // The file size limit makes the kernel write part of a block, then refuse the rest.
    ScratchFolder folder;
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit const limit{ 6, RLIM_INFINITY };
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    BlockFile file;
    CreateForWriting(file, folder / "out");
    WriteBlock(file, "0123456789", 10);
    EXPECT_EQ(TakeIoError(), ShortWriteError);
    WriteBlock(file, "0123456789", 10); // at the limit nothing moves: the system's own error
    EXPECT_EQ(TakeIoError(), EFBIG);
    CloseBlockFile(file);
    rlimit const unlimited{ RLIM_INFINITY, RLIM_INFINITY };
    ::setrlimit(RLIMIT_FSIZE, &unlimited);
    EXPECT_EQ(ReadWholeFile(folder / "out"), "012345");
}

TEST(IsSameFile, FollowsLinks)
{
    ScratchFolder folder;
    WriteWholeFile(folder / "a", "x");
    WriteWholeFile(folder / "b", "x");
    std::filesystem::create_symlink(folder / "a", folder / "link");
    EXPECT_TRUE(IsSameFile(folder / "a", folder / "link"));
    EXPECT_FALSE(IsSameFile(folder / "a", folder / "b"));
    EXPECT_FALSE(IsSameFile(folder / "a", folder / "missing"));
}

TEST(BlockFile, ReadsAtAPositionWithoutMovingIt)
{
    ScratchFolder folder;
    WriteWholeFile(folder / "f", "abcdefgh");
    BlockFile file;
    OpenForReading(file, folder / "f");
    SeekTo(file, 1);
    char buffer[4] = { '-', '-', '-', '-' };
    EXPECT_EQ(ReadBlockAt(file, buffer, 3, 4), 3u);
    EXPECT_EQ(std::string(buffer, 4), "efg-");
    EXPECT_EQ(TakeIoError(), 0);
    // A second handle reads the same file; the position both share has not moved.
    BlockFile second;
    OpenSecondHandle(file, second);
    EXPECT_EQ(ReadBlockAt(second, buffer, 4, 6), 2u);
    EXPECT_EQ(std::string(buffer, 4), "ghg-");
    EXPECT_EQ(TakeIoError(), ReadPastEndError);
    EXPECT_EQ(ReadBlock(file, buffer, 1), 1u);
    EXPECT_EQ(buffer[0], 'b');
    EXPECT_EQ(ReadBlockAt(file, buffer, 1, -1), 0u);
    EXPECT_EQ(TakeIoError(), NegativeSeekError);
    CloseBlockFile(file);
    CloseBlockFile(second);
    OpenSecondHandle(file, second);
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(TakeIoError(), NotOpenError);
}

TEST(BlockFile, AnUnnamedFileIsSeenOnlyOnceNamed)
{
    ScratchFolder folder;
    std::string const name = folder / "out.mp3";
    EXPECT_TRUE(NameIsFree(name));
    std::filesystem::create_symlink(folder / "nowhere", folder / "dangling");
    EXPECT_FALSE(NameIsFree(folder / "dangling"));
    EXPECT_FALSE(NameIsFree(folder.Path().string()));

    // Closed unnamed, it leaves nothing behind.
    {
        BlockFile file;
        CreateUnnamedBeside(file, name);
        ASSERT_EQ(TakeIoError(), 0);
        EXPECT_EQ(WriteBlock(file, "lost", 4), 4u);
        CloseBlockFile(file);
        EXPECT_EQ(TakeIoError(), 0);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);
    }
    BlockFile file;
    CreateUnnamedBeside(file, name);
    EXPECT_EQ(WriteBlock(file, "kept", 4), 4u);
    EXPECT_TRUE(NameIsFree(name));
    // A taken name is not replaced.
    WriteWholeFile(folder / "taken", "old");
    GiveName(file, folder / "taken");
    EXPECT_EQ(TakeIoError(), EEXIST);
    EXPECT_EQ(ReadWholeFile(folder / "taken"), "old");
    GiveName(file, name);
    EXPECT_EQ(TakeIoError(), 0);
    CloseBlockFile(file);
    EXPECT_EQ(ReadWholeFile(name), "kept");
    // With the mode of a file made by name.
    BlockFile made;
    CreateForWriting(made, folder / "made");
    CloseBlockFile(made);
    EXPECT_EQ(std::filesystem::status(name).permissions(), std::filesystem::status(folder / "made").permissions());

    // A folder that is not there fails.
    CreateUnnamedBeside(file, folder / "missing/out.mp3");
    EXPECT_EQ(TakeIoError(), ENOENT);
    EXPECT_FALSE(file.IsOpen());
}
